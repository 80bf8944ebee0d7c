#include "gateway/wire/row_answer.h"

#include <fmt/format.h>

#include <algorithm>

#include "gateway/wire/wire_format.h"

namespace gateway {

namespace {

// What of a row is held at most before it goes out when no byte limit waits for its end.
constexpr std::size_t kHeldRow = std::size_t{64} * 1024;
// A value is escaped this much at a time.
constexpr std::size_t kEscapePart = std::size_t{16} * 1024;
// The longest text that WireFormat escapes as a whole (the terminator; "NULL" is shorter).
constexpr std::size_t kWholeEscape = WireFormat::kTerminator.size();

}  // namespace

RowAnswer::RowAnswer(AnswerWriter& out, const std::vector<std::string>& names, AnswerLayout layout,
                     Limits limits)
    : out_(out), columns_(names.size()), layout_(layout), limits_(limits) {
    out_.resetCount();
    out_.writeRaw("-1");
    // The heading goes out a part at a time, so that a long name costs no copy of its whole
    // length. A separator follows only what has written something.
    std::string part;
    bool written = false;
    for (const std::string& name : names) {
        if (written) {
            part.append(", ");
        }
        written = written || !name.empty();
        if (name.size() <= kEscapePart) {
            WireFormat::textInto(part, name);
        } else {
            // Longer than every text escaped as a whole; a part without escapes goes out as it
            // is, from the name itself.
            for (std::string_view rest = name; !rest.empty();) {
                const std::string_view piece = rest.substr(0, kEscapePart);
                rest.remove_prefix(piece.size());
                if (WireFormat::plainLength(piece) == piece.size()) {
                    out_.writePiece(part);
                    part.clear();
                    out_.writePiece(piece);
                    continue;
                }
                WireFormat::escapeTextInto(part, piece);
                if (part.size() >= kEscapePart) {
                    out_.writePiece(part);
                    part.clear();
                }
            }
        }
    }
    out_.writePiece(part);
    out_.endLine();
    if (layout_ == AnswerLayout::Rows) {
        out_.writeRaw(std::to_string(columns_));
    }
}

std::optional<std::string> RowAnswer::limitReached() const {
    const bool rowLimit = limits_.rows > 0 && rows_ >= limits_.rows;
    if (!rowLimit && !tooLong_ && (limits_.bytes == 0 || out_.count() < limits_.bytes)) {
        return std::nullopt;
    }
    return fmt::format(
        "answer cut after {} rows: the gateway's limit is {}", rows_,
        rowLimit ? fmt::format("{} rows", limits_.rows) : fmt::format("{} bytes", limits_.bytes));
}

void RowAnswer::checkHeld() {
    if (limits_.bytes > 0) {
        if (out_.count() + heldBytes_ > limits_.bytes) {
            tooLong_ = true;
            dropHeld();
        }
    } else if (held_.size() >= kHeldRow) {
        release();
    }
}

void RowAnswer::hold(std::string_view escaped) {
    held_.append(escaped);
    heldBytes_ += escaped.size();
    checkHeld();
}

void RowAnswer::heldFrom(std::size_t before) {
    heldBytes_ += held_.size() - before;
    checkHeld();
}

void RowAnswer::holdLineEnd() {
    hold("\r\n");
}

void RowAnswer::release() {
    out_.writeLines(held_);
    rowStarted_ = rowStarted_ || !held_.empty();
    held_.clear();
    heldBytes_ = 0;
}

void RowAnswer::dropHeld() {
    // A row held under a byte limit can be long: its memory goes with it.
    std::string().swap(held_);
    heldBytes_ = 0;
    prefix_.clear();
}

void RowAnswer::openValue() {
    if (valueOpen_) {
        return;
    }
    valueOpen_ = true;
    valueBytes_ = 0;
    prefix_.clear();
    if (layout_ == AnswerLayout::Plain && column_ > 0) {
        hold(", ");
    }
}

void RowAnswer::append(std::string_view piece) {
    if (tooLong_) {
        return;
    }
    openValue();
    if (valueBytes_ + piece.size() <= kWholeEscape) {
        prefix_.append(piece);
        valueBytes_ += piece.size();
        return;
    }
    if (valueBytes_ <= kWholeEscape) {
        // Longer than every text escaped as a whole: its first bytes are plain text now.
        const std::size_t before = held_.size();
        WireFormat::escapeTextInto(held_, prefix_);
        prefix_.clear();
        heldFrom(before);
    }
    valueBytes_ += piece.size();
    while (!piece.empty() && !tooLong_) {
        const std::string_view part = piece.substr(0, kEscapePart);
        piece.remove_prefix(part.size());
        const std::size_t before = held_.size();
        WireFormat::escapeTextInto(held_, part);
        heldFrom(before);
    }
}

void RowAnswer::endValue(bool null) {
    if (!tooLong_) {
        openValue();
        if (null) {
            hold(WireFormat::kNull);
        } else if (valueBytes_ <= kWholeEscape) {
            const std::size_t before = held_.size();
            WireFormat::valueInto(held_, prefix_);
            heldFrom(before);
        }
        prefix_.clear();
        if (layout_ == AnswerLayout::Rows) {
            holdLineEnd();
        }
    }
    valueOpen_ = false;
    ++column_;
}

void RowAnswer::value(std::optional<std::string_view> text) {
    if (text) {
        append(*text);
    }
    endValue(!text);
}

void RowAnswer::endRow() {
    if (!tooLong_) {
        if (layout_ == AnswerLayout::Plain) {
            holdLineEnd();
        }
        if (!tooLong_) {
            release();
            ++rows_;
        }
    }
    column_ = 0;
    rowStarted_ = false;
}

void RowAnswer::lastRow(std::string_view utf8) {
    whole_ = false;
    if (rowStarted_) {
        // Part of the row has gone out: it is ended first, its missing values empty, so that
        // the last row still stands on its own lines.
        if (valueOpen_ && !prefix_.empty()) {
            WireFormat::escapeTextInto(held_, prefix_);
        }
        release();
        if (layout_ == AnswerLayout::Plain) {
            out_.endLine();
        } else {
            if (valueOpen_) {
                out_.endLine();
                ++column_;
            }
            for (; column_ < columns_; ++column_) {
                out_.writeRaw("");
            }
        }
    } else {
        dropHeld();
    }
    valueOpen_ = false;
    column_ = 0;
    rowStarted_ = false;
    out_.writeEncoded(utf8);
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
