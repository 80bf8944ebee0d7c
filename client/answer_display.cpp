/*
 * Turns the lines of an answer into display text at the end of a caller's string, either line by
 * line or grouped into rows. Both forms put the line feed before a line, so the text can follow
 * what is already shown and ends without one.
 */
#include "answer_display.h"

#include <cstddef>
#include <numeric>

#include "base/integer_text.h"
#include "wire_escape.h"

namespace sqlclient {

void appendPlain(const std::vector<std::string>& lines, std::string& out) {
    // Each line counts one extra for its line feed: "ab" and "c" give 3 + 2 = 5. Decoding may
    // change the lengths, so this is only an estimate.
    const std::size_t size = std::accumulate(
        lines.begin(), lines.end(), std::size_t{0},
        [](std::size_t sum, const std::string& line) { return sum + line.size() + 1; });
    out.reserve(out.size() + size);
    for (const std::string& line : lines) {
        out.push_back('\n');
        appendWireLine(line, out);
    }
}

void appendRows(const std::vector<std::string>& lines, Heading heading, std::string& out) {
    if (lines.empty()) {
        throw DisplayError("the answer has no heading line (line 0)");
    }
    if (heading == Heading::Shown) {
        out.push_back('\n');
        appendWireLine(lines[0], out);
    }
    if (lines.size() < 2) {
        throw DisplayError("the answer has no column count (line 1)");
    }
    const std::optional<std::int32_t> count = base::parseInt32(lines[1]);
    if (!count) {
        throw DisplayError("the column count \"" + lines[1] + "\" is not a decimal integer");
    }
    // A zero or negative count becomes 1 before it can turn into a huge unsigned number.
    const std::size_t perRow = *count > 1 ? static_cast<std::size_t>(*count) : 1;
    std::size_t i = 2;
    while (i < lines.size()) {
        out.push_back('\n');
        for (std::size_t k = 0; k < perRow; ++k) {
            // With 3 per row and 4 values, the second row appends its one value and a separator,
            // then throws.
            if (i >= lines.size()) {
                throw DisplayError("the values end inside a row of " + std::to_string(perRow) +
                                   " (" + std::to_string(lines.size() - 2) + " values)");
            }
            appendWireLine(lines[i++], out);
            if (k + 1 < perRow) {
                out.append(", ");
            }
        }
    }
}

}  // namespace sqlclient
