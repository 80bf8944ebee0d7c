#include "console_buffer.h"

#include <gtest/gtest.h>

#include "sql_text.h"

namespace sqlclient {
namespace {

// Feeds console lines the way the console loop does and collects the
// statements it would run.
std::vector<std::string> feed(ConsoleBuffer& buffer, const std::vector<std::string>& lines) {
    std::vector<std::string> run;
    for (const std::string& line : lines) {
        const std::string input = trim(line);
        if (input.empty()) {
            continue;
        }
        buffer.append(input);
        while (auto statement = buffer.takeStatement()) {
            if (!trim(*statement).empty()) {
                run.push_back(*statement);
            }
        }
    }
    return run;
}

struct ConsoleCase {
    std::vector<std::string> lines;
    std::vector<std::string> statements;
    std::string pending;
};

class ConsoleBufferTest : public testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleBufferTest, RunsWhatTheSeparatorsClose) {
    ConsoleBuffer buffer;
    EXPECT_EQ(feed(buffer, GetParam().lines), GetParam().statements);
    EXPECT_EQ(buffer.pending(), GetParam().pending);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ConsoleBufferTest,
    testing::Values(ConsoleCase{{"a;;b;"}, {"a", "b"}, ""},
                    // Lines join with one blank; the statement keeps what was typed.
                    ConsoleCase{{"a", "b;"}, {"a b"}, ""},
                    ConsoleCase{{"select 1 ;"}, {"select 1 "}, ""},
                    // A lone ";" waits: it is the buffer's first character.
                    ConsoleCase{{";"}, {}, "; "}, ConsoleCase{{";", "a;"}, {"a"}, ""},
                    ConsoleCase{{"a;b"}, {"a"}, "b"}, ConsoleCase{{"", "   ", "\t"}, {}, ""},
                    // A ";" in a literal waits for the real end of the statement.
                    ConsoleCase{
                        {"insert into t values('x;", "y');"}, {"insert into t values('x; y')"}, ""},
                    ConsoleCase{{"$exit;"}, {"$exit"}, ""}));

TEST(ConsoleBufferTest, TakesOneStatementAtATimeSoAFailureKeepsTheRest) {
    ConsoleBuffer buffer;
    buffer.append("bad; good;");
    EXPECT_EQ(buffer.takeStatement(), "bad");
    // The caller stops here after a failure; the rest waits for more input.
    EXPECT_EQ(buffer.pending(), "good;");
    buffer.append("next");
    EXPECT_EQ(buffer.takeStatement(), "good");
    EXPECT_EQ(buffer.pending(), "next");
    EXPECT_EQ(buffer.takeStatement(), std::nullopt);
}

}  // namespace
}  // namespace sqlclient
