#pragma once

// Splits bytes into lines that end at LF, CR or CR LF; the end mark is not
// part of the line and nothing else is trimmed. The bytes may come in pieces
// (reads from a socket): a CR that ends one piece and an LF that starts the
// next are one line end, and the splitter never waits to find out. One thread
// at a time.

#include <string_view>
#include <vector>

namespace base {

class LineSplitter {
public:
    struct Piece {
        // The bytes of the current line that `input` held. When `ended` is
        // false they are the rest of the input, and the line goes on in the
        // next input.
        std::string_view text;
        bool ended = false;
    };

    // Takes the next piece of a line from the front of `input`, its end mark
    // included, and removes it from `input`. An LF that completes a CR LF
    // begun in the previous input is dropped first.
    Piece take(std::string_view& input) noexcept;

    // Forgets a CR seen at the end of the last input.
    void clear() noexcept { afterCr_ = false; }

private:
    bool afterCr_ = false;
};

// The lines of a whole text: a last line without an end mark counts, an end
// mark at the very end opens no empty line.
std::vector<std::string_view> splitLines(std::string_view text);

}  // namespace base
