#include "gateway/wire/wire_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "line_client.h"

namespace gateway {
namespace {

struct ValueCase {
    std::optional<std::string> value;
    std::string line;
};

// Prints through WireFormat::text so that a value with line breaks stays on one line of the test
// log.
void PrintTo(const ValueCase& c, std::ostream* out) {
    *out << (c.value ? WireFormat::text(*c.value) : "(SQL NULL)");
}

class WireFormatValue : public testing::TestWithParam<ValueCase> {};

TEST_P(WireFormatValue, WritesOneSafeLineAndReadsBackTheSameValue) {
    const ValueCase& c = GetParam();
    const std::string line =
        WireFormat::value(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(line, WireFormat::kTerminator);
    // The client reads it back as the value written.
    EXPECT_EQ(testing_support::readValue(line), c.value);
}

// Near misses stay unescaped: lower-case null, and the terminator followed by a space. C:\new
// needs its backslash doubled, or reading it back would turn \n into a line feed.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireFormatValue,
    testing::Values(ValueCase{std::nullopt, "NULL"}, ValueCase{"NULL", "\\NULL"},
                    ValueCase{"null", "null"}, ValueCase{"", ""}, ValueCase{"a\nb", "a\\nb"},
                    ValueCase{"a\r\nb", "a\\r\\nb"}, ValueCase{"C:\\new", "C:\\\\new"},
                    ValueCase{"\\n", "\\\\n"}, ValueCase{"$ENDLINE$", "\\$ENDLINE$"},
                    ValueCase{"$ENDLINE$ ", "$ENDLINE$ "}, ValueCase{"\\", "\\\\"},
                    ValueCase{"東京\n大阪", "東京\\n大阪"}));

TEST(WireFormatText, EscapesLineBreaksAndTheTerminatorButNotTheWordNull) {
    EXPECT_EQ(WireFormat::text("NULL"), "NULL");
    EXPECT_EQ(WireFormat::text("$ENDLINE$"), "\\$ENDLINE$");
    EXPECT_EQ(WireFormat::text("near \"x\"\nsyntax"), "near \"x\"\\nsyntax");
}

// Long texts are looked through many bytes at a time: an escape at every place of a block,
// and two side by side across its end, are each found, and the client reads the value back.
TEST(WireFormatText, EscapesAtEveryPlaceOfALongText) {
    for (const char special : {'\\', '\n', '\r'}) {
        for (std::size_t length = 1; length <= 70; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string text(length, 'a');
                text[at] = special;
                if (at + 1 < length) {
                    text[at + 1] = '\\';
                }
                const std::string line = WireFormat::value(std::string_view(text));
                ASSERT_EQ(testing_support::readValue(line), text) << length << " " << at;
                ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos);
                ASSERT_EQ(line.size(), length + (at + 1 < length ? 2 : 1));
            }
        }
    }
    // A long text, with and without escapes, appended to what out holds already.
    std::string text(100'000, 'b');
    text.append("\n").append(33, 'c');
    std::string out = "x";
    WireFormat::escapeTextInto(out, text);
    std::string expected = "x";
    expected.append(100'000, 'b').append("\\n").append(33, 'c');
    EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace gateway
