#include "console_buffer.h"

#include <gtest/gtest.h>

#include "client/session/sql_text.h"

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
    testing::Values(
        ConsoleCase{{"a;;b;"}, {"a", "b"}, ""},
        // Lines join with one blank; the statement keeps what was typed.
        ConsoleCase{{"a", "b;"}, {"a b"}, ""}, ConsoleCase{{"select 1 ;"}, {"select 1 "}, ""},
        ConsoleCase{{"a", ";"}, {"a "}, ""},
        // A ";" that closes nothing runs nothing.
        ConsoleCase{{";"}, {}, ""}, ConsoleCase{{";", "a;"}, {"a"}, ""},
        ConsoleCase{{"a;b"}, {"a"}, "b "}, ConsoleCase{{"", "   ", "\t"}, {}, ""},
        // The text after a ";" keeps the blank that joins it to the next
        // line: no word is glued to the next, no "/*" or "--" is made of
        // two lines.
        ConsoleCase{{"select 1; select name", "x from items;"},
                    {"select 1", "select name x from items"},
                    ""},
        ConsoleCase{{"select 1; select 6 /", "* 2;", "select 3;"},
                    {"select 1", "select 6 / * 2", "select 3"},
                    ""},
        ConsoleCase{{"select 1; select 8 -", "-2;", "select 3;"},
                    {"select 1", "select 8 - -2", "select 3"},
                    ""},
        // CR LF, CR and LF all end a line, and so a "--" comment.
        ConsoleCase{
            {"select 1 -- note\rselect 2;", "select 3;"}, {"select 1 select 2", "select 3"}, ""},
        ConsoleCase{{"a\r\nb\rc\n;"}, {"a b c "}, ""},
        // A byte order mark at the start of the input is no part of it;
        // anywhere else it is text.
        ConsoleCase{{"\xEF\xBB\xBFselect 1;"}, {"select 1"}, ""},
        ConsoleCase{{"x;", "\xEF\xBB\xBFy;"}, {"x", "\xEF\xBB\xBFy"}, ""},
        // A ";" in a literal waits for the real end of the statement; the
        // literal's lines join with the line feed, which the console refuses
        // to send, instead of a blank that would change the literal.
        ConsoleCase{{"insert into t values('x;", "y');"}, {"insert into t values('x;\ny')"}, ""},
        ConsoleCase{{"select 'a", "   b';"}, {"select 'a\nb'"}, ""},
        ConsoleCase{{"$exit;"}, {"$exit"}, ""},
        // Comments open no quote and hold no ";"; a "--" comment
        // is dropped before the join, so the next line runs.
        ConsoleCase{{"select 1 as a; -- don't", "select 2;", "$exit;"},
                    {"select 1 as a", "select 2", "$exit"},
                    ""},
        ConsoleCase{{"select 1 -- the first;", "+ 1;"}, {"select 1 + 1"}, ""},
        ConsoleCase{{"-- nothing but a comment"}, {}, ""},
        ConsoleCase{{"select 1", "-- a comment between", "+ 1;"}, {"select 1 + 1"}, ""},
        ConsoleCase{{"select /* ; ' */ 1;"}, {"select /* ; ' */ 1"}, ""},
        ConsoleCase{{"select /* a", "; b -- c */ 2;"}, {"select /* a ; b -- c */ 2"}, ""},
        // Inside quotes neither is a comment.
        ConsoleCase{{"select '--x;' -- y';", "z;"}, {"select '--x;' z"}, ""},
        ConsoleCase{{"select \"/*\";", "2;"}, {"select \"/*\"", "2"}, ""},
        ConsoleCase{{"select 'a", "-- b';"}, {"select 'a\n-- b'"}, ""},
        ConsoleCase{{"select 'it''s;", "here';"}, {"select 'it''s;\nhere'"}, ""},
        // A comment before a statement leaves its first word first.
        ConsoleCase{{"select 1; /* ; */", "$exit;"}, {"select 1", "$exit"}, ""},
        ConsoleCase{{"/* a", "b */ /* c */ $exit;"}, {"$exit"}, ""},
        ConsoleCase{{"/* a", "b"}, {}, "/* a b "}));

struct PromptCase {
    std::vector<std::string> lines;
    std::string prompt;
};

class ConsolePromptTest : public testing::TestWithParam<PromptCase> {};

TEST_P(ConsolePromptTest, SaysWhenAQuoteIsOpen) {
    ConsoleBuffer buffer;
    feed(buffer, GetParam().lines);
    EXPECT_EQ(promptFor("SQL>", buffer.openQuote()), GetParam().prompt);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ConsolePromptTest,
    testing::Values(PromptCase{{}, "SQL>"}, PromptCase{{"select 'abc"}, "SQL'>"},
                    PromptCase{{"select 'it''s"}, "SQL'>"}, PromptCase{{"select \"a"}, "SQL\">"},
                    PromptCase{{"select 'a'"}, "SQL>"}, PromptCase{{"select 1 -- don't"}, "SQL>"},
                    PromptCase{{"select /* don't */"}, "SQL>"},
                    PromptCase{{"select 'x;", "y'; select 'z"}, "SQL'>"}));

TEST(ConsoleBufferTest, TakesOneStatementAtATimeSoAFailureKeepsTheRest) {
    ConsoleBuffer buffer;
    buffer.append("bad; good;");
    EXPECT_EQ(buffer.takeStatement(), "bad");
    // The caller stops here after a failure; the rest waits for more input.
    buffer.append("next");
    EXPECT_EQ(buffer.takeStatement(), "good");
    EXPECT_EQ(buffer.pending(), "next ");
    EXPECT_EQ(buffer.takeStatement(), std::nullopt);
}

TEST(ConsoleBufferTest, TheEndOfTheInputTakesTheStatementThatHasNoSeparator) {
    ConsoleBuffer buffer;
    feed(buffer, {"select 1", "from t where a = 'x"});
    EXPECT_TRUE(buffer.midStatement());
    EXPECT_EQ(buffer.takeUnfinished(), "select 1 from t where a = 'x");
    EXPECT_EQ(buffer.takeUnfinished(), std::nullopt);
    // Taken with its open quote: what comes next starts afresh.
    EXPECT_EQ(buffer.openQuote(), 0);
    EXPECT_EQ(feed(buffer, {"select 2;"}), std::vector<std::string>{"select 2"});
    EXPECT_FALSE(buffer.midStatement());
}

}  // namespace
}  // namespace sqlclient
