#include "console_charset.h"

#include <gtest/gtest.h>

#include <istream>
#include <ostream>
#include <sstream>
#include <string>

namespace sqlclient {

namespace {

TEST(ConsoleCharsetTest, OutputIsEncodedWhenItsCharactersAreComplete) {
    std::stringbuf target;
    EncodingOutputBuffer buffer(target, "CP932");
    std::ostream out(&buffer);
    // "日" arrives one byte at a time: nothing leaves before its last byte.
    const std::string day = "日";
    out << day.substr(0, 2) << std::flush;
    EXPECT_EQ(target.str(), "");
    out << day.substr(2) << "\\😀\n";
    // One "?" for a character CP932 cannot hold; "\" stays itself.
    EXPECT_EQ(target.str(), "\x93\xfa\\?\n");
}

TEST(ConsoleCharsetTest, InputIsDecodedLineByLine) {
    std::stringbuf source("\x93\xfa\x96\x7b\n\x82\n");
    DecodingInputBuffer buffer(source, "CP932");
    std::istream in(&buffer);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "日本");
    // A lead byte without its second byte comes in as U+FFFD.
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "\xEF\xBF\xBD");
    EXPECT_FALSE(std::getline(in, line));
}

// The console of a Shift_JIS locale (converted as CP932) or of a SHIFT_JIS set named as such:
// the yen sign and the overline would go out as 0x5C and 0x7E, which a pipe, a file or
// a program reading the output take for the backslash and the tilde, so each goes out as one
// "?", as any character the set cannot hold.
struct ConsoleCase {
    const char* charset;
    const char* value;
    const char* shown;
};

class ConsoleLookalikeTest : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleLookalikeTest, ShowsTheReplacementForALookalikeOfAnAsciiByte) {
    std::stringbuf target;
    EncodingOutputBuffer buffer(target, GetParam().charset);
    std::ostream out(&buffer);
    out << GetParam().value << '\n';
    EXPECT_EQ(target.str(), std::string(GetParam().shown) + "\n");
}

// U+00A5 YEN SIGN is C2 A5 in UTF-8, U+203E OVERLINE E2 80 BE; "日" is 93 FA in Shift_JIS.
INSTANTIATE_TEST_SUITE_P(
    Sets, ConsoleLookalikeTest,
    ::testing::Values(ConsoleCase{"SHIFT_JIS", "\xC2\xA5n", "?n"},
                      ConsoleCase{"SHIFT_JIS", "\xE6\x97\xA5\xC2\xA5\\~\xE2\x80\xBE",
                                  "\x93\xFA?\\~?"},
                      ConsoleCase{"CP932", "a\xC2\xA5", "a?"},
                      ConsoleCase{"CP932", "\xE2\x80\xBE\xE6\x97\xA5", "?\x93\xFA"}));

}  // namespace

}  // namespace sqlclient
