#pragma once

// The text rules of the client's statement runners, apart from any window or
// connection: trimming, words, the kind of a statement, and where a text is cut
// into statements. Pure functions on UTF-8 text, used by Client on whichever
// thread runs the statements.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sqlclient {

enum class StatementKind {
    Command,  // the first word begins with "$"
    Query,    // the first word is "select", exactly, in lower case
    Other,
};

// Removes every byte with code 32 or below (blanks and control characters)
// from both ends. Bytes of multi-byte characters are never removed.
std::string trim(std::string_view text);

// The runs of characters other than blank, tab, line feed, carriage return and
// form feed, in order.
std::vector<std::string> words(std::string_view text);

// The kind of a statement, decided by its first word.
StatementKind kindOf(std::string_view statement);

// Where a scan of statement text stands at a point: inside a quote (the quote
// character) or a "/* ... */" comment, or in plain text. Outside quotes, "--"
// to the end of the line and "/* ... */" are comments: they open no quote and
// hold no separator; inside a quote neither is a comment.
struct TextState {
    char quote = 0;
    bool blockComment = false;

    bool plain() const { return quote == 0 && !blockComment; }
};

// The state at the end of `text`, scanned from `start`. A "--" comment ends at
// the next line break.
TextState stateAfter(std::string_view text, TextState start = {});

// `line` (no line break in it) without the "--" comment that begins in it
// outside quotes and "/* ... */", scanning from `start`; the whole line when it
// has none.
std::string_view withoutLineComment(std::string_view line, TextState start = {});

// Position of the first ";" at or after `from` that separates statements, or
// npos. A ";" inside a single-quoted string literal (where '' stands for one
// quote), inside a double-quoted identifier or inside a comment does not
// separate; quoting and comments are followed from `from` on.
std::size_t findSeparator(std::string_view text, std::size_t from = 0);

// A statement typed over several lines, as the one request line the gateway
// reads: each "--" comment is dropped and each line break (CR LF, CR or LF)
// outside quotes becomes one blank, so no comment reaches over the next line.
// Throws std::invalid_argument for a line break inside a quoted literal or
// identifier, which no request line can carry.
std::string oneLine(std::string_view statement);

// The pieces of a text: the runs between separating ";" characters, empty runs
// skipped (two ";" in a row, or a leading ";", yield no piece).
std::vector<std::string> splitPieces(std::string_view text);

}  // namespace sqlclient
