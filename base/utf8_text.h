#pragma once

// Writing a Unicode code point as UTF-8. Pure function; any thread.

#include <string>

namespace base {

// Appends code, a code point up to U+10FFFF, to out in UTF-8 (one to four bytes). Surrogates
// and other values are written as they come: the callers decide what they let through.
void appendUtf8(char32_t code, std::string& out);

}  // namespace base
