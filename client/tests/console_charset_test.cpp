#include "console_charset.h"

#include <gtest/gtest.h>

#include <istream>
#include <ostream>
#include <sstream>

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

}  // namespace
