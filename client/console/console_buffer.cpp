#include "console_buffer.h"

#include <utility>

namespace sqlclient {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isTrimmed(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

bool isLineBreak(char c) {
    return c == '\n' || c == '\r';
}

}  // namespace

void ConsoleBuffer::append(std::string_view input) {
    if (atStartOfInput_) {
        atStartOfInput_ = false;
        if (input.starts_with(kByteOrderMark)) {
            input.remove_prefix(kByteOrderMark.size());
        }
    }
    // CR LF gives an empty line between its two bytes, which adds nothing.
    std::size_t start = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (isLineBreak(input[i])) {
            appendLine(input.substr(start, i - start));
            start = i + 1;
        }
    }
    appendLine(input.substr(start));
}

void ConsoleBuffer::appendLine(std::string_view line) {
    while (!line.empty() && isTrimmed(line.front())) {
        line.remove_prefix(1);
    }
    while (!line.empty() && isTrimmed(line.back())) {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        return;
    }
    // Where this line's text begins in pending_: the blanks before a "--"
    // comment are trimmed back to there, never into an earlier line.
    std::size_t lineStart = pending_.size();
    const auto startsHere = [&line](std::size_t i, char first, char second) {
        return line[i] == first && i + 1 < line.size() && line[i + 1] == second;
    };
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (state_.blockComment) {
            if (startsHere(i, '*', '/')) {
                state_.blockComment = false;
                i += 2;
                if (beforeFirstWord_) {
                    // A whole comment before the first word: dropped.
                    pending_.clear();
                    lineStart = 0;
                } else {
                    pending_.append("*/");
                }
                continue;
            }
            pending_.push_back(c);
            ++i;
            continue;
        }
        if (state_.quote != 0) {
            // A doubled quote closes and at once reopens the literal, so
            // toggling on every quote character covers '' too.
            if (c == state_.quote) {
                state_.quote = 0;
            }
            pending_.push_back(c);
            ++i;
            continue;
        }
        if (startsHere(i, '-', '-')) {
            break;  // the rest of the line is a comment
        }
        if (startsHere(i, '/', '*')) {
            state_.blockComment = true;
            pending_.append("/*");
            i += 2;
            continue;
        }
        if (beforeFirstWord_) {
            if (isTrimmed(c) || c == ';') {
                // Blanks before a statement, and a ";" that closes nothing.
                ++i;
                continue;
            }
            beforeFirstWord_ = false;
        }
        if (c == ';') {
            ready_.push_back(std::move(pending_));
            pending_.clear();
            lineStart = 0;
            beforeFirstWord_ = true;
            ++i;
            continue;
        }
        if (c == '\'' || c == '"') {
            state_.quote = c;
        }
        pending_.push_back(c);
        ++i;
    }
    while (pending_.size() > lineStart && isTrimmed(pending_.back())) {
        pending_.pop_back();
    }
    // The blank that joins this line to the next; inside a quote, the line
    // break itself, which the statement keeps so that it is refused as the
    // window refuses it (no request line can carry it, and a blank would
    // change the literal).
    if (pending_.size() > lineStart) {
        pending_.push_back(state_.quote != 0 ? '\n' : ' ');
    }
}

std::optional<std::string> ConsoleBuffer::takeStatement() {
    if (ready_.empty()) {
        return std::nullopt;
    }
    std::string statement = std::move(ready_.front());
    ready_.pop_front();
    return statement;
}

std::optional<std::string> ConsoleBuffer::takeUnfinished() {
    if (pending_.empty()) {
        return std::nullopt;
    }
    std::string statement = std::move(pending_);
    pending_.clear();
    // Only the joining blank, which nobody typed, goes.
    if (statement.back() == ' ' || statement.back() == '\n') {
        statement.pop_back();
    }
    state_ = TextState{};
    beforeFirstWord_ = true;
    return statement;
}

std::string promptFor(const std::string& prompt, char openQuote) {
    if (openQuote == 0) {
        return prompt;
    }
    std::string shown = prompt;
    shown.insert(!shown.empty() && shown.back() == '>' ? shown.size() - 1 : shown.size(), 1,
                 openQuote);
    return shown;
}

}  // namespace sqlclient
