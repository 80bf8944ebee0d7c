#include "platform/utf16.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace platform {
namespace {

TEST(Utf16, RoundTripsEveryEncodedLength) {
    const std::string utf8 = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF";
    const std::u16string utf16 = u"a\u00E9\u65E5\U0001F600\uFFFF\U0010FFFF";
    EXPECT_EQ(utf8ToUtf16(utf8), utf16);
    EXPECT_EQ(utf16ToUtf8(utf16), utf8);
    EXPECT_EQ(utf8ToUtf16(std::string("\0x", 2)), std::u16string(u"\0x", 2));
}

struct Malformed {
    const char* what;
    std::string text;
    const char* offset;  // as the message names it
};

class MalformedUtf8 : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedUtf8, IsRefusedAtItsOffset) {
    try {
        utf8ToUtf16(GetParam().text);
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_TRUE(std::string(e.what()).ends_with(std::string("at offset ") + GetParam().offset))
            << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedUtf8,
                         testing::Values(Malformed{"LoneContinuation", "ab\x80", "2"},
                                         Malformed{"CutShort", "a\xE6\x97", "1"},
                                         Malformed{"MissingContinuation", "\xC3(", "1"},
                                         Malformed{"OverLong", "\xC0\xAF", "0"},
                                         Malformed{"OverLongThreeBytes", "\xE0\x80\xAF", "0"},
                                         Malformed{"HighSurrogate", "\xED\xA0\x80", "0"},
                                         Malformed{"LowSurrogate", "x\xED\xB0\x80", "1"},
                                         Malformed{"BeyondU10FFFF", "\xF4\x90\x80\x80", "0"},
                                         Malformed{"FiveByteLead", "\xF8\x88\x80\x80\x80", "0"}),
                         [](const auto& info) { return std::string(info.param.what); });

struct Unpaired {
    const char* what;
    std::u16string text;
    const char* message;
};

class UnpairedSurrogate : public testing::TestWithParam<Unpaired> {};

// A surrogate is only half a character: alone, a high one and a low one are
// refused alike.
TEST_P(UnpairedSurrogate, IsRefusedWithItsOffset) {
    try {
        const std::string accepted = utf16ToUtf8(GetParam().text);
        FAIL() << "accepted as " << testing::PrintToString(accepted);
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), std::string("UTF conversion: ") + GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnpairedSurrogate,
    testing::Values(
        Unpaired{"HighAtTheEnd", u"a\xD800", "unpaired high surrogate at offset 1"},
        Unpaired{"HighBeforeAnotherHigh", u"\xD83D\xD83D\xDE00",
                 "unpaired high surrogate at offset 0"},
        Unpaired{"HighBeforeACharacter", u"\xDBFFx", "unpaired high surrogate at offset 0"},
        Unpaired{"LowAlone", u"\xDC00", "unpaired low surrogate at offset 0"},
        Unpaired{"LowAfterACharacter", u"ab\xDFFF", "unpaired low surrogate at offset 2"},
        Unpaired{"LowAfterAPair", u"\xD83D\xDE00\xDE00", "unpaired low surrogate at offset 2"},
        Unpaired{"LowBeforeHigh", u"\xDE00\xD83D", "unpaired low surrogate at offset 0"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace platform
