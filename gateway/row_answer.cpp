/*
 * Turns a fetched result into the lines of one answer, writing each row as it comes instead of
 * collecting them. The constructor sends the opening lines; then come value() for each column and
 * endRow() for each row, and finish() closes the answer. cut() and fail() both end the rows
 * through lastRow(), which clears whole_ so that finish() leaves out the row count.
 */
#include "gateway/row_answer.h"

#include <fmt/format.h>

#include "gateway/wire_format.h"

namespace gateway {

RowAnswer::RowAnswer(AnswerWriter& out, const std::vector<std::string>& names, AnswerLayout layout,
                     Limits limits)
    : out_(out), columns_(names.size()), layout_(layout), limits_(limits) {
    std::string heading;
    for (const std::string& name : names) {
        if (!heading.empty()) {
            heading.append(", ");
        }
        heading.append(WireFormat::text(name));
    }
    // Reset before the first line, so that the byte limit applies to this answer alone.
    out_.resetCount();
    out_.writeRaw("-1");
    out_.writeEncoded(heading);
    if (layout_ == AnswerLayout::Rows) {
        out_.writeRaw(std::to_string(columns_));
    }
}

std::optional<std::string> RowAnswer::limitReached() const {
    const bool rowLimit = limits_.rows > 0 && rows_ >= limits_.rows;
    // When both limits are reached, the notice names the row limit.
    if (!rowLimit && (limits_.bytes == 0 || out_.count() < limits_.bytes)) {
        return std::nullopt;
    }
    return fmt::format(
        "answer cut after {} rows: the gateway's limit is {}", rows_,
        rowLimit ? fmt::format("{} rows", limits_.rows) : fmt::format("{} bytes", limits_.bytes));
}

void RowAnswer::value(std::optional<std::string_view> text) {
    const std::string shown = WireFormat::value(text);
    if (layout_ == AnswerLayout::Rows) {
        out_.writeEncoded(shown);
    } else {
        // Asks for the column rather than an empty line_, so that a first value shown as nothing
        // still gets its separator.
        if (column_ > 0) {
            line_.append(", ");
        }
        line_.append(shown);
    }
    ++column_;
}

void RowAnswer::endRow() {
    if (layout_ == AnswerLayout::Plain) {
        out_.writeEncoded(line_);
        line_.clear();
    }
    column_ = 0;
    ++rows_;
}

void RowAnswer::lastRow(std::string_view utf8) {
    whole_ = false;
    out_.writeEncoded(utf8);
    // With three columns the text is followed by two empty lines; the plain layout needs none.
    for (std::size_t column = 1; layout_ == AnswerLayout::Rows && column < columns_; ++column) {
        out_.writeRaw("");
    }
}

void RowAnswer::cut(std::string_view notice) {
    lastRow(notice);
}

void RowAnswer::fail(std::string_view reason) {
    lastRow(WireFormat::text(fmt::format("ERROR {}", reason)));
}

bool RowAnswer::finish() {
    // The plain layout counts the rows while they are fetched: drivers, SQLite's among them,
    // do not know the number for a query.
    if (layout_ == AnswerLayout::Plain && whole_) {
        out_.writeRaw(fmt::format("({} {})", rows_, rows_ == 1 ? "row" : "rows"));
    }
    return out_.endAnswer();
}

}  // namespace gateway
