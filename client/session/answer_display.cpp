#include "answer_display.h"

#include <cstddef>

#include "base/integer_text.h"
#include "wire_escape.h"

namespace sqlclient {

namespace {

void drainIfFull(std::string& out, const Drain& drain) {
    if (drain && out.size() >= kDrainSize) {
        drain(out);
    }
}

}  // namespace

void appendPlain(LinesView lines, std::string& out, const Drain& drain) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out.push_back('\n');
        appendWireLine(lines[i], out);
        drainIfFull(out, drain);
    }
}

void appendRows(LinesView lines, Heading heading, std::string& out, const Drain& drain) {
    if (lines.empty()) {
        throw DisplayError("the answer has no heading line (line 0)");
    }
    // An answer of no columns and no values is a failure told in row layout: its heading is
    // the error, and the only thing to show, heading or not.
    const bool failure = lines.size() == 2 && base::parseInt32(lines[1]) == 0;
    if (heading == Heading::Shown || failure) {
        out.push_back('\n');
        appendWireLine(lines[0], out);
    }
    if (lines.size() < 2) {
        throw DisplayError("the answer has no column count (line 1)");
    }
    const std::optional<std::int32_t> count = base::parseInt32(lines[1]);
    if (!count) {
        throw DisplayError("the column count \"" + std::string(lines[1]) +
                           "\" is not a decimal integer");
    }
    const std::size_t perRow = *count > 1 ? static_cast<std::size_t>(*count) : 1;
    std::size_t i = 2;
    while (i < lines.size()) {
        out.push_back('\n');
        for (std::size_t k = 0; k < perRow; ++k) {
            if (i >= lines.size()) {
                throw DisplayError("the values end inside a row of " + std::to_string(perRow) +
                                   " (" + std::to_string(lines.size() - 2) + " values)");
            }
            appendWireLine(lines[i++], out);
            if (k + 1 < perRow) {
                out.append(", ");
            }
        }
        drainIfFull(out, drain);
    }
}

}  // namespace sqlclient
