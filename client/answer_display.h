#pragma once

// How an answer's lines become displayed text, the same for the window's upper
// area and the console: the plain display, and the row display with or
// without its heading line. Pure functions on the answer list; the caller
// shows the text in one piece, so a large answer costs one append. Every line
// shown is decoded from the gateway's escapes (wire_escape.h), so values and
// messages appear as stored.

#include <stdexcept>
#include <string>
#include <vector>

namespace sqlclient {

enum class Heading { Shown, Hidden };

// A row answer that cannot be shown to its end; what() says where and why.
class DisplayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Appends a line feed and the line, for each line in order.
void appendPlain(const std::vector<std::string>& lines, std::string& out);

// Appends the row display: line 0 (the heading) when shown, then for each row a
// line feed and the row's values joined by ", ". Line 1 gives the number of
// values per row; a count of 1 or less makes each row one value. Throws
// DisplayError when line 0 or line 1 is missing, line 1 is not a decimal
// integer, or the values run out inside a row; the text appended up to that
// point stays in `out`.
void appendRows(const std::vector<std::string>& lines, Heading heading, std::string& out);

}  // namespace sqlclient
