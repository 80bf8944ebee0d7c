/*
 * Pins down both conversions: valid text must survive in each direction, and malformed text must
 * be refused at an exact offset. Two parameterised suites hold the bad inputs, one for UTF-8 bytes
 * and one for unpaired surrogates. The surrogate suite runs each input twice, first in the default
 * strict mode and then with replacement.
 */
#include "platform/utf16.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace platform {
namespace {

TEST(Utf16, RoundTripsEveryEncodedLength) {
    // Sequences of one to four bytes, plus U+FFFF and U+10FFFF, the last values of the three-byte
    // and four-byte forms.
    const std::string utf8 = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF";
    const std::u16string utf16 = u"a\u00E9\u65E5\U0001F600\uFFFF\U0010FFFF";
    EXPECT_EQ(utf8ToUtf16(utf8), utf16);
    EXPECT_EQ(utf16ToUtf8(utf16), utf8);
    // The explicit length keeps the leading NUL, which a plain literal would treat as the end; the
    // converter must treat it as an ordinary character.
    EXPECT_EQ(utf8ToUtf16(std::string("\0x", 2)), std::u16string(u"\0x", 2));
}

struct Malformed {
    // Also becomes the test's name suffix, so it must be unique and use only letters and digits.
    const char* what;
    std::string text;
    const char* offset;  // as the message names it
};

class MalformedUtf8 : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedUtf8, IsRefusedAtItsOffset) {
    try {
        utf8ToUtf16(GetParam().text);
        // Leaves the test at once when nothing was thrown.
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        // Compares only the end of the message, so the wording of the reason can change without
        // breaking the test.
        EXPECT_TRUE(std::string(e.what()).ends_with(std::string("at offset ") + GetParam().offset))
            << e.what();
    }
}

// The offset is that of the sequence's first byte, except for a missing continuation byte, where
// it is the byte found instead: C3 followed by "(" reports 1.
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

struct UnpairedCase {
    const char* what;
    std::u16string text;
    // The message after its "UTF conversion: " prefix, compared in full.
    const char* message;
    std::string replaced;  // the text with U+FFFD for each unpaired unit
};

class UnpairedSurrogate : public testing::TestWithParam<UnpairedCase> {};

// A surrogate is only half a character: alone, a high one and a low one are
// refused alike, or each replaced by U+FFFD when the caller asks.
TEST_P(UnpairedSurrogate, IsRefusedWithItsOffsetOrReplaced) {
    try {
        const std::string accepted = utf16ToUtf8(GetParam().text);
        FAIL() << "accepted as " << testing::PrintToString(accepted);
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), std::string("UTF conversion: ") + GetParam().message);
    }
    // Reached only when the strict call threw, so a wrongly accepted text fails without trying
    // replacement.
    EXPECT_EQ(utf16ToUtf8(GetParam().text, Unpaired::Replace), GetParam().replaced);
}

const std::string kFffd = "\xEF\xBF\xBD";
const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600

// A bad unit must not swallow its neighbour: in D83D D83D DE00 the first unit is replaced and the
// other two still form U+1F600. A low surrogate before a high one is no pair, so strict mode stops
// at offset 0 and replacement writes U+FFFD twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnpairedSurrogate,
    testing::Values(UnpairedCase{"HighAtTheEnd", u"a\xD800", "unpaired high surrogate at offset 1",
                                 "a" + kFffd},
                    UnpairedCase{"HighBeforeAnotherHigh", u"\xD83D\xD83D\xDE00",
                                 "unpaired high surrogate at offset 0", kFffd + kGrin},
                    UnpairedCase{"HighBeforeACharacter", u"\xDBFFx",
                                 "unpaired high surrogate at offset 0", kFffd + "x"},
                    UnpairedCase{"LowAlone", u"\xDC00", "unpaired low surrogate at offset 0",
                                 kFffd},
                    UnpairedCase{"LowAfterACharacter", u"ab\xDFFF",
                                 "unpaired low surrogate at offset 2", "ab" + kFffd},
                    UnpairedCase{"LowAfterAPair", u"\xD83D\xDE00\xDE00",
                                 "unpaired low surrogate at offset 2", kGrin + kFffd},
                    UnpairedCase{"LowBeforeHigh", u"\xDE00\xD83D",
                                 "unpaired low surrogate at offset 0", kFffd + kFffd}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace platform
