#include "base/line_splitter.h"

#include <cstring>

namespace base {

LineSplitter::Piece LineSplitter::take(std::string_view& input) noexcept {
    if (afterCr_ && !input.empty()) {
        afterCr_ = false;
        if (input.front() == '\n') {
            input.remove_prefix(1);
        }
    }
    const char* start = input.data();
    // Two memchr calls: the CR is looked for only before the first LF.
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', input.size()));
    const std::size_t beforeLf =
        lf != nullptr ? static_cast<std::size_t>(lf - start) : input.size();
    const auto* cr = static_cast<const char*>(std::memchr(start, '\r', beforeLf));
    const char* mark = cr != nullptr ? cr : lf;
    if (mark == nullptr) {
        Piece piece{input, false};
        input = {};
        return piece;
    }
    const std::size_t length = static_cast<std::size_t>(mark - start);
    Piece piece{input.substr(0, length), true};
    input.remove_prefix(length + 1);
    if (*mark == '\r') {
        if (!input.empty()) {
            if (input.front() == '\n') {
                input.remove_prefix(1);
            }
        } else {
            afterCr_ = true;
        }
    }
    return piece;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    LineSplitter splitter;
    while (!text.empty()) {
        const LineSplitter::Piece piece = splitter.take(text);
        if (piece.ended || !piece.text.empty()) {
            lines.push_back(piece.text);
        }
    }
    return lines;
}

}  // namespace base
