#pragma once

namespace gateway {

// The two layouts of an answer that carries a result. Every answer is a count line, body lines
// and the terminator line "$ENDLINE$"; a streamed result has the count line -1.
enum class AnswerLayout {
    // For "$tran1" and "$shtables": a heading line, the column count, then the values row
    // after row, one line each, as WireFormat::value writes them.
    Rows,
    // For "$tran2": a heading line, one line per row with the values joined by ", ", and the
    // number of rows, "(2 rows)".
    Plain,
};

}  // namespace gateway
