#pragma once

// Strict conversions between UTF-8 and UTF-16 for the platform's own use
// (string tables, tests); the launcher's conversions go through the code-page
// functions of win32.h instead.

#include <string>
#include <string_view>

namespace platform {

// Throws std::invalid_argument, naming the offset, for bytes that are not
// well-formed UTF-8 (over-long forms, surrogates and values past U+10FFFF
// included).
std::u16string utf8ToUtf16(std::string_view utf8);

enum class Unpaired {
    // Throw std::invalid_argument, naming the offset.
    Fail,
    // Write U+FFFD in its place, for text that is only shown.
    Replace,
};

// UTF-16 to UTF-8; an unpaired surrogate is handled as `unpaired` says.
std::string utf16ToUtf8(std::u16string_view utf16, Unpaired unpaired = Unpaired::Fail);

}  // namespace platform
