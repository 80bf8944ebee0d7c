/*
 * Folds both sides of a comparison or search through asciiLower, one byte at a time, so bytes
 * above 0x7F must match exactly.
 */
#include "base/ascii_case.h"

#include <algorithm>

namespace base {

std::string asciiLowered(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), asciiLower);
    return lowered;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
    // The four-iterator form compares lengths too, so "commit" and "commits" differ without a read
    // past the shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

bool containsIgnoringAsciiCase(std::string_view text, std::string_view part) noexcept {
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [](char x, char y) { return asciiLower(x) == asciiLower(y); }) != text.end();
}

}  // namespace base
