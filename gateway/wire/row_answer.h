#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/wire/answer_layout.h"
#include "gateway/wire/answer_writer.h"
#include "gateway/wire/value_sink.h"

namespace gateway {

// RowAnswer writes one result while it is fetched, so that a result of any size streams: the
// count line -1, the heading, in row layout the column count, then row after row, and at the
// end (in plain layout) the number of rows and the terminator. A result that stops early, at
// the gateway's answer limits or at a failed fetch, ends with one last row that says why,
// padded with empty lines to the column count in row layout, so that the answer keeps its
// shape.
//
// Values arrive in pieces (it is the ValueSink of the backend) and are escaped as they come.
// A row is held until it ends while it is short, and always under a byte limit, so that a row
// that would take the answer past the limit is never sent in part; a long row without a byte
// limit goes out a part at a time, so that the gateway never holds a whole long value. Used by
// the session's thread, one at a time on its AnswerWriter.
class RowAnswer final : public ValueSink {
public:
    // Zero means no limit.
    struct Limits {
        std::uint64_t rows = 0;
        std::uint64_t bytes = 0;
    };

    // Writes the opening lines; the heading is the column names joined by ", ".
    RowAnswer(AnswerWriter& out, const std::vector<std::string>& names, AnswerLayout layout,
              Limits limits);

    // The notice for cut() when the limits allow no further row, or the current row passed
    // the byte limit; nullopt while they allow it.
    std::optional<std::string> limitReached() const;
    // A piece of the current value of the current row.
    void append(std::string_view piece) override;
    // Ends the current value; null: it is SQL NULL (and had no piece).
    void endValue(bool null);
    // A whole value at once, nullopt for SQL NULL.
    void value(std::optional<std::string_view> text);
    // After the last column of a row.
    void endRow();
    // True when the current row would take the answer past the byte limit: it is dropped
    // and the answer is cut next.
    bool rowTooLong() const { return tooLong_; }
    // Ends the rows with the notice as their last row.
    void cut(std::string_view notice);
    // Ends the rows with "ERROR reason" as their last row.
    void fail(std::string_view reason);
    // Ends the answer and sends it; false when sending failed.
    bool finish();

    std::uint64_t rows() const { return rows_; }

private:
    // Escaped text of the current row into held_, with the checks that follow.
    void hold(std::string_view escaped);
    void holdLineEnd();
    // After text was escaped into held_ from its size before.
    void heldFrom(std::size_t before);
    void checkHeld();
    // Sends what is held of the current row.
    void release();
    void dropHeld();
    // Starts the current value, with its separator.
    void openValue();
    void lastRow(std::string_view utf8);

    AnswerWriter& out_;
    std::size_t columns_;
    AnswerLayout layout_;
    Limits limits_;
    std::uint64_t rows_ = 0;
    std::size_t column_ = 0;
    bool whole_ = true;
    // The current row's escaped text not yet sent, its lines ended by CR LF (which no escaped
    // text holds), and its size on the wire.
    std::string held_;
    std::uint64_t heldBytes_ = 0;
    // Part of the current row has been sent.
    bool rowStarted_ = false;
    bool tooLong_ = false;
    // The current value has begun; its first bytes, until it is longer than the texts that
    // are escaped as a whole ("NULL" and the terminator); its length so far.
    bool valueOpen_ = false;
    std::string prefix_;
    std::size_t valueBytes_ = 0;
};

}  // namespace gateway
