#include "base/iconv_codec.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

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
