#include "console_buffer.h"

#include "sql_text.h"

namespace sqlclient {

void ConsoleBuffer::append(std::string_view input) {
    pending_.append(input);
    pending_.push_back(' ');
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
    return statement;
}

}  // namespace sqlclient
