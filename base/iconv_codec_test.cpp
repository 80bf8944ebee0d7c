#include "base/iconv_codec.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace {

using base::OnInvalid;
using base::TextCodec;

const std::string kJapanese = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本 in UTF-8

TEST(IconvTest, ConvertsLongTextsBothWays) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += kJapanese + "ab";
    }
    TextCodec toEuc(TextCodec::Direction::FromUtf8, "EUC-JP");
    TextCodec fromEuc(TextCodec::Direction::ToUtf8, "EUC-JP");
    std::string euc;
    ASSERT_TRUE(toEuc.convert(text, euc).ok());
    EXPECT_EQ(euc.size(), 5000u * 6);
    std::string back = "kept:";
    ASSERT_TRUE(fromEuc.convert(euc, back).ok());
    EXPECT_EQ(back, "kept:" + text);
}

TEST(IconvTest, FailReportsWhereAndKeepsWhatCameBefore) {
    TextCodec fromLatin(TextCodec::Direction::FromUtf8, "ISO-8859-1");
    std::string out;
    const base::Conversion result = fromLatin.convert("ab" + kJapanese + "c", out);
    EXPECT_EQ(result.errorNumber, EILSEQ);
    EXPECT_EQ(result.offset, 2u);
    EXPECT_EQ(out, "ab");

    TextCodec fromUtf8Bytes(TextCodec::Direction::ToUtf8, "EUC-JP");
    out.clear();
    EXPECT_EQ(fromUtf8Bytes.convert("a\xA4", out).errorNumber, EINVAL);
}

TEST(IconvTest, ReplaceSkipsOneByteAtATime) {
    TextCodec fromSjis(TextCodec::Direction::ToUtf8, "CP932");
    std::string out;
    const base::Conversion result = fromSjis.convert(
        "a\xFF\xFF"
        "b",
        out, OnInvalid::Replace, "\xEF\xBF\xBD");
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.replaced, 2u);
    EXPECT_EQ(out,
              "a\xEF\xBF\xBD\xEF\xBF\xBD"
              "b");
}

TEST(IconvTest, StatefulSetsReturnToTheirInitialState) {
    TextCodec toJis(TextCodec::Direction::FromUtf8, "ISO-2022-JP");
    std::string out;
    ASSERT_TRUE(toJis.convert(kJapanese, out).ok());
    EXPECT_EQ(out.substr(out.size() - 3), "\x1B(B");
    // Each call starts afresh.
    std::string again;
    ASSERT_TRUE(toJis.convert(kJapanese, again).ok());
    EXPECT_EQ(again, out);
}

// A character whose bytes would read back as another one has no mapping: the
// yen sign and the overline are ASCII bytes in CP932 and EUC-JP, and Shift_JIS
// reads 0x5C as the yen sign, so the backslash and the tilde may only stand
// for themselves.
struct LookalikeCase {
    const char* charset;
    const char* text;
    std::size_t failsAt;   // with Fail: where it stops
    const char* kept;      // with Fail: what was written before
    const char* replaced;  // with Replace "?"
    std::size_t replacedBytes;
};

class LookalikeTest : public ::testing::TestWithParam<LookalikeCase> {};

TEST_P(LookalikeTest, NeverWrittenAsAnotherCharacter) {
    const LookalikeCase& c = GetParam();
    TextCodec codec(TextCodec::Direction::FromUtf8, c.charset);
    std::string out = ">";
    const base::Conversion failed = codec.convert(c.text, out);
    EXPECT_EQ(failed.errorNumber, EILSEQ);
    EXPECT_EQ(failed.offset, c.failsAt);
    EXPECT_EQ(out, std::string(">") + c.kept);

    out.clear();
    const base::Conversion replaced = codec.convert(c.text, out, OnInvalid::Replace, "?");
    EXPECT_TRUE(replaced.ok());
    EXPECT_EQ(replaced.replaced, c.replacedBytes);
    EXPECT_EQ(out, c.replaced);
}

// U+00A5 YEN SIGN is C2 A5 in UTF-8, U+203E OVERLINE E2 80 BE, U+00A2 CENT SIGN C2 A2.
INSTANTIATE_TEST_SUITE_P(
    Sets, LookalikeTest,
    ::testing::Values(
        LookalikeCase{"CP932", "a\xC2\xA5n", 1, "a", "a??n", 2},
        LookalikeCase{"CP932", "\\\xE2\x80\xBE~", 1, "\\", "\\???~", 3},
        LookalikeCase{"EUC-JP", "x\xC2\xA5", 1, "x", "x??", 2},
        LookalikeCase{"EUC-JP", "\xE6\x97\xA5\xE2\x80\xBE", 3, "\xC6\xFC", "\xC6\xFC???", 3},
        LookalikeCase{"SHIFT_JIS", "\\\xC2\xA5", 1, "\\", "\\??", 2},
        LookalikeCase{"SHIFT_JIS", "\xE6\x97\xA5\xE2\x80\xBE~", 3, "\x93\xFA", "\x93\xFA???~", 3},
        // CP932 writes the cent sign as the bytes of U+FFE0 FULLWIDTH CENT SIGN.
        LookalikeCase{"CP932", "1\xC2\xA2", 1, "1", "1??", 2},
        // An escape alone would start a shift sequence.
        LookalikeCase{"ISO-2022-JP", "a\x1B$B", 1, "a", "a?$B", 1},
        // Bytes that are not UTF-8 are still faults of their own.
        LookalikeCase{"CP932", "\xC2\xA5\xFF", 0, "", "???", 3}));

TEST(IconvTest, CharactersThatReadBackAreWrittenAsBefore) {
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += kJapanese + "\\~";
    }
    for (const char* charset : {"CP932", "SHIFT_JIS", "EUC-JP"}) {
        TextCodec to(TextCodec::Direction::FromUtf8, charset);
        std::string bytes;
        ASSERT_TRUE(to.convert(text, bytes).ok()) << charset;
        EXPECT_EQ(bytes.size(), 2000u * 6) << charset;
        // A fault at the end keeps everything before it, converted alike.
        std::string withYen;
        const base::Conversion result = to.convert(text + "\xC2\xA5", withYen);
        EXPECT_EQ(result.offset, text.size()) << charset;
        EXPECT_EQ(withYen, bytes) << charset;
        // Replaced in the middle, the text around it is converted alike.
        std::string replaced;
        const base::Conversion middle =
            to.convert(text + "\xC2\xA5" + text, replaced, OnInvalid::Replace, "?");
        EXPECT_TRUE(middle.ok()) << charset;
        EXPECT_EQ(middle.replaced, 2u) << charset;
        EXPECT_EQ(replaced, bytes + "??" + bytes) << charset;
    }
    // Latin-1 keeps its yen sign, a byte of its own there.
    TextCodec latin(TextCodec::Direction::FromUtf8, "ISO-8859-1");
    std::string out;
    ASSERT_TRUE(latin.convert("\xC2\xA5\\", out).ok());
    EXPECT_EQ(out, "\xA5\\");
}

TEST(IconvTest, AsciiBytesReadAsAscii) {
    // Shift_JIS reads 0x5C and 0x7E as the yen sign and the overline; they read as the
    // backslash and the tilde, as in CP932, and a second byte 0x5C stays part of its
    // character ("ソ" is 83 5C).
    for (const char* charset : {"SHIFT_JIS", "CP932"}) {
        TextCodec from(TextCodec::Direction::ToUtf8, charset);
        TextCodec to(TextCodec::Direction::FromUtf8, charset);
        std::string text;
        ASSERT_TRUE(from.convert("a\\~\x83\x5C\\n", text).ok()) << charset;
        EXPECT_EQ(text, "a\\~\xE3\x82\xBD\\n") << charset;
        std::string back;
        ASSERT_TRUE(to.convert(text, back).ok()) << charset;
        EXPECT_EQ(back, "a\\~\x83\x5C\\n") << charset;
    }
}

TEST(TextCodecTest, Utf8IsACopyAndUnknownSetsThrow) {
    TextCodec same(TextCodec::Direction::ToUtf8, "utf8");
    EXPECT_TRUE(same.isIdentity());
    std::string out;
    EXPECT_TRUE(same.convert("\xFF", out).ok());
    EXPECT_EQ(out, "\xFF");
    try {
        TextCodec unknown(TextCodec::Direction::FromUtf8, "NO-SUCH-SET-9");
        FAIL() << "an unknown set was opened";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("NO-SUCH-SET-9"), std::string::npos);
    }
    base::Iconv closed;
    EXPECT_FALSE(closed.valid());
}

}  // namespace
