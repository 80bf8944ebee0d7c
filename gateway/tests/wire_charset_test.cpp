// Answers on a Japanese wire: a stored character that the wire's set would write as an ASCII
// byte (the yen sign and the overline are 0x5C and 0x7E in CP932, and Shift_JIS reads 0x5C as
// the yen sign) goes out as the wire codec's "?", one per UTF-8 byte, never as the backslash
// that starts an escape.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "gateway_fixture.h"

namespace gateway::testing_support {
namespace {

struct StoredValue {
    const char* encoding;
    // An SQLite expression for the stored value: char() makes the characters by code point.
    const char* expression;
    const char* storedHex;
    const char* answered;
};

void PrintTo(const StoredValue& c, std::ostream* out) {
    *out << c.encoding << " " << c.expression;
}

class WireCharsetTest : public GatewayFixture, public testing::WithParamInterface<StoredValue> {};

TEST_P(WireCharsetTest, AnswersWhatTheWireCannotHoldAsQuestionMarks) {
    const StoredValue& c = GetParam();
    startGateway([&](GatewayConfig& config) { config.encoding = c.encoding; });
    LineClient client = session();
    exec(client, "CREATE TABLE t (v TEXT)");
    exec(client, std::string("INSERT INTO t VALUES (") + c.expression + ")");
    const Answer answer = client.request({"$tran1", "select v, hex(v) from t"});
    ASSERT_TRUE(answer.complete);
    EXPECT_EQ(answer.body, body({"v, hex(v)", "2", c.answered, c.storedHex}));
}

INSTANTIATE_TEST_SUITE_P(
    Values, WireCharsetTest,
    testing::Values(
        // Once the escape "\n", a line feed at the client.
        StoredValue{"CP932", "char(165) || 'n'", "C2A56E", "??n"},
        // Once a backslash ending the line.
        StoredValue{"CP932", "'a' || char(165)", "61C2A5", "a??"},
        // Once the escaped terminator and the escaped text NULL.
        StoredValue{"CP932", "char(165) || '$ENDLINE$'", "C2A524454E444C494E4524", "??$ENDLINE$"},
        StoredValue{"CP932", "char(165) || 'NULL'", "C2A54E554C4C", "??NULL"},
        StoredValue{"CP932", "'~' || char(8254)", "7EE280BE", "~???"},
        StoredValue{"SHIFT_JIS", "char(165) || 'n'", "C2A56E", "??n"},
        StoredValue{"SHIFT_JIS", "'a' || char(165)", "61C2A5", "a??"},
        // A backslash of its own is still escaped, as the one byte every reader parses.
        StoredValue{"CP932", "'a\\n'", "615C6E", "a\\\\n"},
        StoredValue{"SHIFT_JIS", "'a\\n'", "615C6E", "a\\\\n"}));

}  // namespace
}  // namespace gateway::testing_support
