#pragma once

// The gateway escapes every line it writes into an answer so that no value can
// split a line or end the answer early: "\\" for a backslash, "\n" and "\r" for
// the line breaks, "\$ENDLINE$" for a line that is the terminator, "\NULL" for
// the text NULL (a bare NULL is SQL NULL). The client shows values and messages
// as stored, so every line it shows goes through decodeWireLine first. Pure
// functions; any thread.

#include <string>
#include <string_view>

namespace sqlclient {

// Appends `line` with its escapes decoded: a backslash followed by n or r is a
// line feed or carriage return, followed by any other character that
// character. A backslash that ends the line is kept as it is.
void appendWireLine(std::string_view line, std::string& out);

// The decoded text of one answer line.
std::string decodeWireLine(std::string_view line);

}  // namespace sqlclient
