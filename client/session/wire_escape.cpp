/*
 * Decodes an answer line in one pass, copying the stretches between escapes whole.
 */
#include "wire_escape.h"

namespace sqlclient {

void appendWireLine(std::string_view line, std::string& out) {
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = line.find('\\', start);
        // The second test also keeps line[slash + 1] in range.
        if (slash == std::string_view::npos || slash + 1 == line.size()) {
            out.append(line.substr(start));
            return;
        }
        out.append(line.substr(start, slash - start));
        const char escaped = line[slash + 1];
        out.push_back(escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped);
        // Skips both characters, so the second backslash of a pair opens no new escape.
        start = slash + 2;
    }
}

std::string decodeWireLine(std::string_view line) {
    std::string out;
    // Decoding never lengthens a line, so this capacity suffices.
    out.reserve(line.size());
    appendWireLine(line, out);
    return out;
}

}  // namespace sqlclient
