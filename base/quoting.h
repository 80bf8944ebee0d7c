#pragma once

// Quotes a text for a message or a listing, in the form the reader of that
// output expects. Stateless; any thread.

#include <string>
#include <string_view>

namespace base {

enum class QuoteStyle {
    // "text", the bytes as they are.
    Plain,
    // "text" with '"' and '\' behind a backslash and the control characters
    // (below 0x20, and 0x7F) as \xhh, so that the text stays on one line and
    // its blanks stay visible.
    Escaped,
    // « text », the French quotation marks, each with a space on its inner
    // side, the bytes as they are.
    French,
};

std::string quoted(std::string_view text, QuoteStyle style);

}  // namespace base
