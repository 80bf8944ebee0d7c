/*
 * Expects the same decoded text from decodeWireLine and appendWireLine for each escaped line.
 */
#include "wire_escape.h"

#include <gtest/gtest.h>

namespace sqlclient {
namespace {

struct EscapeCase {
    std::string line;
    std::string shown;
};

class WireEscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(WireEscapeTest, DecodesWhatTheGatewayEscaped) {
    EXPECT_EQ(decodeWireLine(GetParam().line), GetParam().shown);
    // Not empty, to show that decoding appends and does not overwrite.
    std::string out = "kept";
    appendWireLine(GetParam().line, out);
    EXPECT_EQ(out, "kept" + GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WireEscapeTest,
    testing::Values(EscapeCase{"plain", "plain"}, EscapeCase{"", ""}, EscapeCase{"a\\\\b", "a\\b"},
                    EscapeCase{"\\NULL", "NULL"}, EscapeCase{"NULL", "NULL"},
                    EscapeCase{"\\$ENDLINE$", "$ENDLINE$"}, EscapeCase{"two\\nlines", "two\nlines"},
                    EscapeCase{"cr\\rlf\\n", "cr\rlf\n"}, EscapeCase{"\\\\n", "\\n"},
                    EscapeCase{"\\x\\\\\\", "x\\\\"}, EscapeCase{"日本\\\\語", "日本\\語"}));

}  // namespace
}  // namespace sqlclient
