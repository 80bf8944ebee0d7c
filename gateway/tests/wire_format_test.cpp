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

}  // namespace
}  // namespace gateway
