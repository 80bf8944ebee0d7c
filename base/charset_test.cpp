/*
 * Runs a table of codeset names through chooseCharset, then looks more closely at the fallback
 * diagnostic, at the bytes a converter for the chosen set writes, and at the spellings taken for
 * UTF-8. The results depend on the iconv of the machine, which must open ISO-8859-1, EUC-JP and
 * CP932 and refuse NO-SUCH-SET-9.
 */
#include "base/charset.h"

#include <gtest/gtest.h>

#include "base/errno_text.h"
#include "base/iconv_codec.h"

namespace {

struct CharsetCase {
    const char* codeset;
    const char* charset;
    // Tells the fallback from a plain choice: "ASCII" and "NO-SUCH-SET-9" both give UTF-8, but
    // only the second comes with a reason.
    bool diagnosed;
};

class ChooseCharsetTest : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(ChooseCharsetTest, AppliesTheOneRule) {
    const base::CharsetChoice choice = base::chooseCharset(GetParam().codeset);
    EXPECT_EQ(choice.charset, GetParam().charset);
    EXPECT_EQ(!choice.diagnostic.empty(), GetParam().diagnosed) << choice.diagnostic;
}

INSTANTIATE_TEST_SUITE_P(
    Codesets, ChooseCharsetTest,
    ::testing::Values(
        CharsetCase{"", "UTF-8", false}, CharsetCase{"ANSI_X3.4-1968", "UTF-8", false},
        CharsetCase{"ASCII", "UTF-8", false}, CharsetCase{"US-ASCII", "UTF-8", false},
        CharsetCase{"UTF-8", "UTF-8", false}, CharsetCase{"utf8", "UTF-8", false},
        CharsetCase{"SHIFT_JIS", "CP932", false}, CharsetCase{"Shift-JIS", "CP932", false},
        CharsetCase{"SJIS", "CP932", false}, CharsetCase{"ISO-8859-1", "ISO-8859-1", false},
        CharsetCase{"EUC-JP", "EUC-JP", false}, CharsetCase{"NO-SUCH-SET-9", "UTF-8", true}));

TEST(ChooseCharsetTest, DiagnosticNamesTheSetAndTheReason) {
    const base::CharsetChoice choice = base::chooseCharset("NO-SUCH-SET-9");
    EXPECT_NE(choice.diagnostic.find("\"NO-SUCH-SET-9\""), std::string::npos);
    // iconv_open reports a name it does not know as EINVAL, so that errno's text is the reason
    // expected here.
    EXPECT_NE(choice.diagnostic.find(base::errnoText(EINVAL)), std::string::npos);
}

TEST(ChooseCharsetTest, ShiftJisKeepsBackslashAndTilde) {
    base::TextCodec toWire(base::TextCodec::Direction::FromUtf8,
                           base::chooseCharset("SHIFT_JIS").charset);
    std::string out;
    // The last three input bytes are one character, U+65E5, which CP932 writes as the two bytes 93
    // FA. The ASCII bytes before it must come out unchanged.
    ASSERT_TRUE(toWire.convert("C:\\dir~x\xE6\x97\xA5", out).ok());
    EXPECT_EQ(out, "C:\\dir~x\x93\xFA");
}

TEST(IsUtf8CharsetTest, KnowsTheSpellings) {
    EXPECT_TRUE(base::isUtf8Charset("UTF-8"));
    EXPECT_TRUE(base::isUtf8Charset("utf_8"));
    EXPECT_TRUE(base::isUtf8Charset("Utf8"));
    EXPECT_FALSE(base::isUtf8Charset("UTF-16"));
    EXPECT_FALSE(base::isUtf8Charset(""));
}

}  // namespace
