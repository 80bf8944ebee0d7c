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

// Position of the first ";" at or after `from` that separates statements, or
// npos. A ";" inside a single-quoted string literal (where '' stands for one
// quote) or inside a double-quoted identifier does not separate; quoting is
// followed from `from` on.
std::size_t findSeparator(std::string_view text, std::size_t from = 0);

// A statement typed over several lines, as the one request line the gateway
// reads: each line break (CR LF, CR or LF) outside quotes becomes one blank.
// Throws std::invalid_argument for a line break inside a quoted literal or
// identifier, which no request line can carry.
std::string oneLine(std::string_view statement);

// The pieces of a text: the runs between separating ";" characters, empty runs
// skipped (two ";" in a row, or a leading ";", yield no piece).
std::vector<std::string> splitPieces(std::string_view text);

}  // namespace sqlclient
