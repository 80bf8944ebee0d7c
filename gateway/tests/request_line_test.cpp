/*
 * Covers the text scanning that comes before any database work: telling request lines from others,
 * and recognising SQL that ends a transaction or begins with a given word. All of it works on the
 * text alone, skipping leading blanks, and in SQL also comments.
 */
#include "gateway/request_line.h"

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
    // The command is the first word, up to any white space, and the rest of the line is dropped: "
    // $tran2 ignored words" gives "$tran2". A "$" further into the line does not count.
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
    // Anything but white space after a semicolon also counts, even a mere comment, since a later
    // statement could end the transaction.
    for (const char* sql :
         {"commit", "  COMMIT WORK", "End", "rollback\nnow", "\tRollBack work", "commit;", "end;",
          "ROLLBACK;", "/* c */ COMMIT", "/**/commit", "-- x\ncommit", "--\n\t end ;",
          "/* a */ -- b\n /* c\n d */ rollback to x", "select 1; commit", "insert 1;end",
          "select 1;\n-- only a note"}) {
        EXPECT_TRUE(RequestLine::endsTransaction(sql)) << sql;
    }
    // The word must stand whole and outside quotes and comments; an unclosed comment swallows the
    // rest.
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
    // Only the start of the text is looked at, so a vacuum after a semicolon is not found, nor is
    // a quoted name.
    for (const char* sql : {"", "vacuumed", "select 1; vacuum", "-- vacuum", "/* vacuum */ x",
                            "\"vacuum\"", "explain vacuum"}) {
        EXPECT_FALSE(RequestLine::startsWithWord(sql, "vacuum")) << sql;
    }
}

}  // namespace
}  // namespace gateway
