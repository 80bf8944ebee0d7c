#pragma once

// The console's pending buffer: the statements typed so far that have not yet
// run. Each line of input is trimmed and joined to the text before it with
// one blank (inside a quote, with a line feed, which the console then refuses
// to send), and a statement is ready once a ";" that separates statements
// (outside quotes and comments) closes it.
//
// The buffer keeps where its scan stands (inside a quote, a comment, before
// a statement's first word) from one line to the next, so each byte of input
// is looked at a bounded number of times (trimmed, scanned, copied into its
// statement once, which is then moved out whole): reading a statement costs
// time in proportion to its length, however many lines it has. Owned by the console loop, on the
// thread that reads the standard input.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "client/session/sql_text.h"

namespace sqlclient {

class ConsoleBuffer {
public:
    // Adds input as the console reads it: one or more lines, the last of
    // which ends with the input. CR LF, CR and LF all end a line; each line
    // is trimmed, and one that is empty after that adds nothing. A
    // "--" comment that begins outside quotes and "/* ... */" ends at the end
    // of its line, and is dropped with the blanks before it (a line that was
    // nothing but a comment adds nothing). Whole "/* ... */" comments before
    // a statement's first word are dropped, so that its first word still
    // decides its kind ("$exit"). A UTF-8 byte order mark at the very start
    // of the input is dropped too.
    void append(std::string_view input);

    // The quote character of a literal or identifier left open by the
    // pending text, or 0.
    char openQuote() const { return state_.quote; }

    // The next ready statement, exactly as typed from its first word to the
    // ";" after it (blanks before the ";" included, the ";" itself not), in
    // the order typed; nullopt when none is ready. Statements that hold
    // nothing but blanks are never ready.
    std::optional<std::string> takeStatement();

    // The text of the statement that has begun but has no ";" yet (with a
    // leading "/*" comment left open), and nothing once it is taken: what
    // the end of the input still finds to run. nullopt when there is none.
    std::optional<std::string> takeUnfinished();

    // The text of the statement that has begun and waits for its ";".
    const std::string& pending() const { return pending_; }

    // Whether a statement has begun and waits for more input: its ";", the
    // end of a quote, or of a comment before it.
    bool midStatement() const { return !pending_.empty(); }

private:
    void appendLine(std::string_view line);

    std::string pending_;
    std::deque<std::string> ready_;
    TextState state_;
    // No byte of the pending statement's own text has come yet: only blanks
    // and, while a comment before it is open, that comment.
    bool beforeFirstWord_ = true;
    // No input has come yet (a byte order mark can only stand there).
    bool atStartOfInput_ = true;
};

// The prompt shown before a line of input: `prompt` itself, or with the open
// quote before its final ">" while a quote is open ("SQL>" becomes "SQL'>").
std::string promptFor(const std::string& prompt, char openQuote);

}  // namespace sqlclient
