#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/answer_layout.h"
#include "gateway/answer_writer.h"

namespace gateway {

// RowAnswer writes one result while it is fetched, so that a result of any size streams: the
// count line -1, the heading, in row layout the column count, then row after row, and at the
// end (in plain layout) the number of rows and the terminator. A result that stops early, at
// the gateway's answer limits or at a failed fetch, ends with one last row that says why,
// padded with empty lines to the column count in row layout, so that the answer keeps its
// shape. Used by the session's thread, one at a time on its AnswerWriter.
class RowAnswer {
public:
    // Zero means no limit.
    struct Limits {
        std::uint64_t rows = 0;
        std::uint64_t bytes = 0;
    };

    // Writes the opening lines; the heading is the column names joined by ", ".
    RowAnswer(AnswerWriter& out, const std::vector<std::string>& names, AnswerLayout layout,
              Limits limits);

    // The notice for cut() when the limits allow no further row; nullopt while they do.
    std::optional<std::string> limitReached() const;
    // The next value of the current row, nullopt for SQL NULL; endRow() after the last column.
    void value(std::optional<std::string_view> text);
    void endRow();
    // Ends the rows with the notice as their last row.
    void cut(std::string_view notice);
    // Ends the rows with "ERROR reason" as their last row.
    void fail(std::string_view reason);
    // Ends the answer and sends it; false when sending failed.
    bool finish();

    std::uint64_t rows() const { return rows_; }

private:
    void lastRow(std::string_view utf8);

    AnswerWriter& out_;
    std::size_t columns_;
    AnswerLayout layout_;
    Limits limits_;
    std::uint64_t rows_ = 0;
    std::size_t column_ = 0;
    bool whole_ = true;
    // The plain layout's line of the current row.
    std::string line_;
};

}  // namespace gateway
