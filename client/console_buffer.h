#pragma once

// The console's pending buffer: the text typed so far that has not yet run.
// Input is joined with single blanks, and a statement is ready once a ";"
// that separates statements follows the buffer's first character. Owned by the
// console loop, on the thread that reads the standard input.

#include <optional>
#include <string>
#include <string_view>

namespace sqlclient {

class ConsoleBuffer {
public:
    // Adds one piece of input (the caller trims it and skips empty input) and
    // the blank that joins it to the next.
    void append(std::string_view input);

    // When a statement is ready, removes it and the ";" after it, trims what
    // remains, and returns the statement exactly as typed before the ";"
    // (possibly blank: the caller skips those). Otherwise nullopt and nothing
    // changes.
    std::optional<std::string> takeStatement();

    const std::string& pending() const { return pending_; }

private:
    std::string pending_;
};

}  // namespace sqlclient
