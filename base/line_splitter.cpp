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
    // Each piece is returned as a prvalue, built in the caller's slot: a named
    // Piece was built on the stack and copied out with a wide load that its two
    // narrower stores could not forward to, which cost a socket reader's hot
    // loop about a third of its speed (GCC 12, -O2).
    if (mark == nullptr) {
        const std::string_view rest = input;
        input = {};
        return {rest, false};
    }
    const std::size_t length = static_cast<std::size_t>(mark - start);
    const std::string_view text(start, length);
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
    return {text, true};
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
