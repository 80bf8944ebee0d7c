#pragma once

// The console's pending buffer: the text typed so far that has not yet run.
// Input is joined with single blanks, and a statement is ready once a ";"
// that separates statements (outside quotes and comments) follows the
// buffer's first character. Owned by the console loop, on the thread that
// reads the standard input.

#include <optional>
#include <string>
#include <string_view>

namespace sqlclient {

class ConsoleBuffer {
public:
    // Adds one piece of input (the caller trims it and skips empty input) and
    // the blank that joins it to the next. A "--" comment that begins in it
    // outside quotes is dropped first; input that was nothing but a comment
    // adds nothing. Whole "/* ... */" comments before a statement are dropped.
    void append(std::string_view input);

    // The quote character of a literal or identifier left open by the
    // pending text, or 0.
    char openQuote() const;

    // When a statement is ready, removes it and the ";" after it, trims what
    // remains, and returns the statement exactly as typed before the ";"
    // (possibly blank: the caller skips those). Otherwise nullopt and nothing
    // changes.
    std::optional<std::string> takeStatement();

    const std::string& pending() const { return pending_; }

private:
    // Removes the whole "/* ... */" comments that stand before the next
    // statement, so that its first word still decides its kind ("$exit").
    void dropLeadingComments();

    std::string pending_;
};

// The prompt shown before a line of input: `prompt` itself, or with the open
// quote before its final ">" while a quote is open ("SQL>" becomes "SQL'>").
std::string promptFor(const std::string& prompt, char openQuote);

}  // namespace sqlclient
