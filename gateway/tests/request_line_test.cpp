/*
 * Checks how a client's line is told apart as request, blank or neither, and how SQL text is
 * searched past its comments for the words that decide how a statement is treated. The calls are
 * static and share no state, so the cases are tables of inputs in any order, each printed when it
 * fails. What counts as a comment depends on the dialect passed, and the same text can give a
 * different first word in each.
 */
#include "gateway/wire/request_line.h"

#include <gtest/gtest.h>

#include <string>

namespace gateway {
namespace {

struct ParseCase {
    std::string line;
    RequestLine::Kind kind;
    std::string command;
};

TEST(RequestLine, TellsRequestsFromBlankAndOtherLines) {
    using Kind = RequestLine::Kind;
    // The command runs from a "$" that must be the first character after blanks up to the next
    // blank: "  $tran2 ignored words" gives "$tran2", and the carriage return of "\t$dis\r" is
    // dropped. A lone "$" is still a request.
    const ParseCase cases[] = {
        {"", Kind::Blank, ""},
        {" \t\f\v\r\n", Kind::Blank, ""},
        {"$tran1", Kind::Request, "$tran1"},
        {"  $tran2 ignored words", Kind::Request, "$tran2"},
        {"\t$dis\r", Kind::Request, "$dis"},
        {"$", Kind::Request, "$"},
        {"$ncon\tuser", Kind::Request, "$ncon"},
        {"select 1", Kind::NotARequest, ""},
        {" x$tran1", Kind::NotARequest, ""},
    };
    for (const ParseCase& c : cases) {
        const RequestLine parsed = RequestLine::parse(c.line);
        EXPECT_EQ(parsed.kind, c.kind) << c.line;
        EXPECT_EQ(parsed.command, c.command) << c.line;
    }
}

TEST(RequestLine, FindsStatementsThatEndTheTransaction) {
    // The answer leans towards yes: "rollback to x" counts by its first word, and after a
    // semicolon even a mere comment is enough.
    for (const char* sql :
         {"commit", "  COMMIT WORK", "End", "rollback\nnow", "\tRollBack work", "commit;", "end;",
          "ROLLBACK;", "/* c */ COMMIT", "/**/commit", "-- x\ncommit", "--\n\t end ;",
          "/* a */ -- b\n /* c\n d */ rollback to x", "select 1; commit", "insert 1;end",
          "select 1;\n-- only a note"}) {
        EXPECT_TRUE(RequestLine::endsTransaction(sql)) << sql;
    }
    // Only blanks may follow a semicolon here, and the word must be whole: "_", letters or digits
    // beside it make it another word. A comment that never ends hides the rest.
    for (const char* sql : {"", "committed", "select 'commit'", "ending", "begin", "-- commit",
                            "-- x\n", "/* commit */ select 1", "/* commit", "select 1;",
                            "select 1 ;  \r\n", "_commit", "commit_log", "end2"}) {
        EXPECT_FALSE(RequestLine::endsTransaction(sql)) << sql;
    }
}

TEST(RequestLine, TellsTheFirstWordAfterCommentsWhateverItsCase) {
    for (const char* sql :
         {"vacuum", "VACUUM INTO 'x'", "/* a */ Vacuum main", "-- x\n vacuum;", "\tvacuum\n"}) {
        EXPECT_TRUE(RequestLine::startsWithWord(sql, "vacuum")) << sql;
    }
    // Only the first statement's first word counts, and a quoted name is not a word.
    for (const char* sql : {"", "vacuumed", "select 1; vacuum", "-- vacuum", "/* vacuum */ x",
                            "\"vacuum\"", "explain vacuum"}) {
        EXPECT_FALSE(RequestLine::startsWithWord(sql, "vacuum")) << sql;
    }
}

TEST(RequestLine, ReadsEachDialectsCommentsAsItsServerDoes) {
    using Dialect = RequestLine::Dialect;
    struct Case {
        const char* sql;
        Dialect dialect;
        const char* word;
    };
    const Case cases[] = {
        // PostgreSQL's block comments nest; elsewhere the first "*/" ends one.
        {"/* /* */ */ commit", Dialect::PostgreSQL, "commit"},
        {"/* a /* b /* c */ */ */ END", Dialect::PostgreSQL, "END"},
        {"/* /* */ */ commit", Dialect::Standard, ""},
        {"/* /* */ select", Dialect::MariaDB, "select"},
        {"/* /* */ select", Dialect::PostgreSQL, ""},
        // MariaDB runs what an executable comment holds.
        {"/*!set session transaction read write*/", Dialect::MariaDB, "set"},
        {"/*!50000 SET x = 1 */", Dialect::MariaDB, "SET"},
        {"/*M!100500 start transaction */", Dialect::MariaDB, "start"},
        {"/* a */ /*!commit*/", Dialect::MariaDB, "commit"},
        {"/*!commit*/ select 1", Dialect::PostgreSQL, "select"},
        // MariaDB's line comments: "#", and "--" only before a blank.
        {"# note\nselect 1", Dialect::MariaDB, "select"},
        {"-- note\nshow tables", Dialect::MariaDB, "show"},
        {"--note\nselect 1", Dialect::MariaDB, ""},
        {"# note\nselect 1", Dialect::PostgreSQL, ""},
        {"/* never ends", Dialect::PostgreSQL, ""},
        {"/* /* */ never ends", Dialect::PostgreSQL, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RequestLine::leadingWord(c.sql, c.dialect), c.word) << c.sql;
    }
    EXPECT_TRUE(RequestLine::endsTransaction("/* /* */ */ abort", Dialect::PostgreSQL));
    EXPECT_TRUE(RequestLine::endsTransaction("/*!COMMIT WORK*/", Dialect::MariaDB));
    EXPECT_FALSE(RequestLine::endsTransaction("/* /* */ commit */ select 1", Dialect::PostgreSQL));
}

TEST(RequestLine, FindsExecutableCommentsAnywhere) {
    // The opening mark counts even inside a string literal, and the "M" in either case; a blank
    // before the "!" makes it an ordinary comment.
    for (const char* sql : {"/*!commit*/", "select 1 /*!, 2 */", "select '/*M!' as x",
                            "select 1 /*!50000 into outfile 'x' */", "/*m! x */"}) {
        EXPECT_TRUE(RequestLine::holdsExecutableComment(sql)) << sql;
    }
    for (const char* sql : {"", "select 1", "/* ! */ select 1", "select '/*' || '!'",
                            "/*+ hint */ select 1", "select 1 /* M! */"}) {
        EXPECT_FALSE(RequestLine::holdsExecutableComment(sql)) << sql;
    }
}

}  // namespace
}  // namespace gateway
