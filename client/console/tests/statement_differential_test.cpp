// The console's reader and the window's splitter given the same scripts: both
// find the statements listed, blanks and leading comments aside
// (script_statements.h says why those differ).

#include <gtest/gtest.h>

#include "script_statements.h"

namespace sqlclient {
namespace {

// One script and the statements both readers must find in it, in order. The name becomes part of
// the test's name, so it has to be unique in the list and made of characters GoogleTest accepts
// there.
struct ScriptCase {
    const char* name;
    // A std::string rather than a C string, so that a script can hold a NUL byte: the last case
    // passes its length, 18, because the literal alone would be cut at the NUL.
    std::string script;
    // Written as comparable() leaves them: a run of blanks is one blank, even inside quotes, and
    // empty statements are absent.
    std::vector<std::string> statements;  // comparable()
};

class StatementDifferentialTest : public testing::TestWithParam<ScriptCase> {};

TEST_P(StatementDifferentialTest, ConsoleAndWindowFindTheSameStatements) {
    const ScriptCase& c = GetParam();
    // Each reader is held against the written list, not against the other, so a mistake both share
    // still fails. EXPECT_EQ lets the second check run after the first has failed.
    EXPECT_EQ(scriptstatements::comparable(scriptstatements::console(c.script)), c.statements);
    EXPECT_EQ(scriptstatements::comparable(scriptstatements::window(c.script)), c.statements);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, StatementDifferentialTest,
    testing::Values(
        ScriptCase{"LinesJoinWithABlank",
                   "select 1; select name\nx from items;\n",
                   {"select 1", "select name x from items"}},
        ScriptCase{"NoCommentIsMadeOfTwoLines",
                   "select 1; select 6 /\n* 2;\nselect 8 -\n-2;\nselect 3;",
                   {"select 1", "select 6 / * 2", "select 8 - -2", "select 3"}},
        ScriptCase{"EveryLineEndEndsADashComment",
                   "select 1 -- note\rselect 2;\nselect 3; -- x\r\nselect 4 -- y\n;",
                   {"select 1 select 2", "select 3", "select 4"}},
        ScriptCase{"ALineBreakInsideAQuoteIsRefused",
                   "insert into t values ('a;\n   b', \"c\r\nd\");\nselect 'it''s\n;';"
                   "select 'x'\n;",
                   {std::string(scriptstatements::kRefused),
                    std::string(scriptstatements::kRefused), "select 'x'"}},
        ScriptCase{"CommentsHoldNoSeparator",
                   "select /* ; ' */ 1; /* lead\n; */ $exit; select '--;' -- ;'\n, 2;",
                   {"select /* ; ' */ 1", "$exit", "select '--;' , 2"}},
        ScriptCase{"EmptyStatementsAndBlankLines", ";;\n\n  ;  a ;;\t;b\n\n;", {"a", "b"}},
        ScriptCase{"TheLastStatementNeedsNoSeparator",
                   "select 1;\nselect 2\nfrom t",
                   {"select 1", "select 2 from t"}},
        ScriptCase{"AnOpenQuoteRunsToTheEnd",
                   "select 'a;\nb; x /* ;\n",
                   {std::string(scriptstatements::kRefused)}},
        ScriptCase{
            "AnOpenCommentRunsToTheEnd", "select 1 /* a;\nb; x ;\n", {"select 1 /* a; b; x ;"}},
        ScriptCase{"AByteOrderMarkBeginsNoStatement",
                   "\xEF\xBB\xBFselect 1;\n\xEF\xBB\xBFx;",
                   {"select 1", "\xEF\xBB\xBFx"}},
        // Trimming takes every byte of code 32 or below (a NUL too), and
        // nothing above.
        ScriptCase{"ControlCharactersAreBlanksAtLineEnds",
                   std::string("select\x01\nnull\x7f;\x1f\n\0;", 18),
                   {"select null\x7f"}}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return info.param.name; });

}  // namespace
}  // namespace sqlclient
