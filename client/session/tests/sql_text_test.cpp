/*
 * Checks the text functions that cut typed SQL into statements, classify a statement by its first
 * word and join its lines into one. Splitting and joining rest on the same rule: a ";", a line
 * break or a "--" has its special meaning only outside quotes, and a quote has none inside a
 * comment. The expected texts are exact down to each blank.
 */
#include "sql_text.h"

#include <gtest/gtest.h>

namespace sqlclient {
namespace {

// Control characters such as 01 and 1F go like blanks, but only at the ends: the blank inside
// "select 1" stays.
TEST(SqlTextTest, TrimRemovesControlCharactersAndKeepsMultiByteText) {
    EXPECT_EQ(trim(" \t\x01select 1\r\n\x1f"), "select 1");
    EXPECT_EQ(trim("  \n "), "");
    // The bytes of a multi-byte character are above 32 and stay.
    EXPECT_EQ(trim(" 表 "), "表");
}

// A run of separators counts as one, so no empty words arise. A form feed separates too, which
// leaves x without it.
TEST(SqlTextTest, WordsSplitAtBlanksTabsAndLineEnds) {
    EXPECT_EQ(words("  $shtables\tT%\r\n  x\f"),
              (std::vector<std::string>{"$shtables", "T%", "x"}));
    EXPECT_TRUE(words(" \t ").empty());
}

struct KindCase {
    const char* statement;
    StatementKind kind;
};

class KindTest : public testing::TestWithParam<KindCase> {};

TEST_P(KindTest, FirstWordDecides) {
    EXPECT_EQ(kindOf(GetParam().statement), GetParam().kind);
}

// The match is case-sensitive and needs the whole word, so SELECT and selectx are Other. A "$"
// counts only at the start, so a$ is Other too.
INSTANTIATE_TEST_SUITE_P(Statements, KindTest,
                         testing::Values(KindCase{"select a from t", StatementKind::Query},
                                         KindCase{"select\ta", StatementKind::Query},
                                         KindCase{"SELECT a from t", StatementKind::Other},
                                         KindCase{"Select a", StatementKind::Other},
                                         KindCase{"selectx", StatementKind::Other},
                                         KindCase{"$commit", StatementKind::Command},
                                         KindCase{"$shtables T", StatementKind::Command},
                                         KindCase{"update t set a=1", StatementKind::Other},
                                         KindCase{"a$", StatementKind::Other}));

struct PiecesCase {
    const char* text;
    std::vector<std::string> pieces;
};

class PiecesTest : public testing::TestWithParam<PiecesCase> {};

TEST_P(PiecesTest, SplitsAtSeparatorsOutsideQuotes) {
    EXPECT_EQ(splitPieces(GetParam().text), GetParam().pieces);
}

// Empty pieces are dropped but blank ones are kept, and nothing is trimmed: ";;a;;" gives only a,
// while "a; ;b" gives three pieces. A doubled quote leaves the literal open, so the ";" in 'it''s;
// here' does not cut.
INSTANTIATE_TEST_SUITE_P(
    Texts, PiecesTest,
    testing::Values(
        PiecesCase{"select a from t; update t set a=1", {"select a from t", " update t set a=1"}},
        PiecesCase{"a; ;b", {"a", " ", "b"}}, PiecesCase{";;a;;", {"a"}}, PiecesCase{";", {}},
        PiecesCase{"", {}}, PiecesCase{"   ", {"   "}},
        // A ";" inside a literal, an escaped quote, or an identifier does not cut.
        PiecesCase{"insert into t values('a;b');x", {"insert into t values('a;b')", "x"}},
        PiecesCase{"select 'it''s; here' from t;y", {"select 'it''s; here' from t", "y"}},
        PiecesCase{"select \"a;b\" from t", {"select \"a;b\" from t"}},
        PiecesCase{"select '\"';select 2", {"select '\"'", "select 2"}},
        // An unclosed literal runs to the end of the text.
        PiecesCase{"select 'a;b", {"select 'a;b"}},
        // Comments hold no ";" and open no quote; inside quotes they are text.
        PiecesCase{"a -- b; 'c\nd;e", {"a -- b; 'c\nd", "e"}},
        PiecesCase{"a /* ; ' */ b;c", {"a /* ; ' */ b", "c"}},
        PiecesCase{"a /* ;\n */;c", {"a /* ;\n */", "c"}},
        PiecesCase{"'--;';\"/*\";x", {"'--;'", "\"/*\"", "x"}}));

// Outside quotes a line end becomes one blank, with CR LF counted as one; the break and two blanks
// before b therefore give three. Inside quotes the replacement would change the value, so oneLine
// throws instead.
TEST(SqlTextTest, OneLineJoinsTheLinesOfAStatement) {
    EXPECT_EQ(oneLine("select a,\n  b\r\nfrom t\rwhere 1"), "select a,   b from t where 1");
    EXPECT_EQ(oneLine("select 'it''s' from \"a b\"\nx"), "select 'it''s' from \"a b\" x");
    EXPECT_THROW(oneLine("insert into t values('a\nb')"), std::invalid_argument);
    EXPECT_THROW(oneLine("select \"a\r\""), std::invalid_argument);
    // A "--" comment is dropped, or it would reach over the lines after it.
    EXPECT_EQ(oneLine("select 1 -- don't\n, 2 /* x\ny */ from t -- z"),
              "select 1  , 2 /* x y */ from t ");
    // The blank before the comment stays and the line end adds another, hence two at the end.
    EXPECT_EQ(oneLine("select '--a' -- b\r\n"), "select '--a'  ");
    // This "--" lies inside an open literal and starts no comment, so the line break after it is
    // still an error.
    EXPECT_THROW(oneLine("select 'a -- b\nc'"), std::invalid_argument);
}

// The result is an index into the whole text even when a start is given: ";a;" from 1 gives 2. In
// "a';'b;c" the ";" at 2 is quoted, so 5 is found.
TEST(SqlTextTest, FindSeparatorFollowsQuotingFromItsStart) {
    EXPECT_EQ(findSeparator("a';'b;c"), 5u);
    EXPECT_EQ(findSeparator("abc"), std::string_view::npos);
    EXPECT_EQ(findSeparator(";a;", 1), 2u);
}

}  // namespace
}  // namespace sqlclient
