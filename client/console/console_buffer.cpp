#include "console_buffer.h"

#include "client/session/sql_text.h"

namespace sqlclient {

void ConsoleBuffer::append(std::string_view input) {
    // The "--" comment goes before the join: after the blank it would reach
    // over the next line.
    const std::string kept = trim(withoutLineComment(input, stateAfter(pending_)));
    if (kept.empty()) {
        return;
    }
    pending_.append(kept);
    pending_.push_back(' ');
    dropLeadingComments();
}

void ConsoleBuffer::dropLeadingComments() {
    std::size_t start = 0;
    while (true) {
        while (start < pending_.size() && pending_[start] == ' ') {
            ++start;
        }
        if (pending_.compare(start, 2, "/*") != 0) {
            break;
        }
        const std::size_t end = pending_.find("*/", start + 2);
        if (end == std::string::npos) {
            break;
        }
        start = end + 2;
    }
    if (start > 0) {
        pending_.erase(0, start);
    }
}

char ConsoleBuffer::openQuote() const {
    return stateAfter(pending_).quote;
}

std::optional<std::string> ConsoleBuffer::takeStatement() {
    const std::size_t first = findSeparator(pending_);
    if (first == std::string::npos) {
        return std::nullopt;
    }
    // A ";" in the first position alone does not make a statement ready: the
    // buffer waits until another separator follows it.
    if (first == 0 && findSeparator(pending_, 1) == std::string::npos) {
        return std::nullopt;
    }
    std::string statement = pending_.substr(0, first);
    pending_ = trim(std::string_view(pending_).substr(first + 1));
    dropLeadingComments();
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
