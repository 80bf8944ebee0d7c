#pragma once

// Case rules for ASCII letters only, whatever the locale: SQL keywords, HTML attribute names and
// the names of a Windows drive are ASCII, and a byte of a multi-byte character must never be
// changed or matched as if it were a letter of its own. Pure functions; any thread.

#include <string>
#include <string_view>

namespace base {

// c with A to Z made a to z; every other byte as it is.
constexpr char asciiLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// c with a to z made A to Z; every other byte as it is.
constexpr char asciiUpper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// text with its ASCII letters lowered.
std::string asciiLowered(std::string_view text);

// Whether a and b are the same bytes once their ASCII letters are lowered.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept;

// Whether text holds part somewhere once the ASCII letters of both are lowered.
bool containsIgnoringAsciiCase(std::string_view text, std::string_view part) noexcept;

}  // namespace base
