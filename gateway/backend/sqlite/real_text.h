#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace gateway {

// RealText writes a REAL value as SQLite's own text conversion writes it (its printf's
// "%!.15g": 15 significant digits, trailing zeros dropped but a ".0" or an exponent always
// left, an exponent of at least two digits, "Inf" and "-Inf", no sign on a negative zero), so
// that a value reads the same through the gateway as through the library and its shell. The
// digits come from the shortest decimal that reads back as the value, or from 19 correctly
// rounded digits when that one is longer than 15; a value whose rounding to 15 digits is too
// close to call against the library's own arithmetic (extended precision, with errors far
// below the last digit) goes to the library itself, so the text is always the library's.
// Stateless; any thread.
class RealText {
public:
    static constexpr std::size_t kCapacity = 32;

    // The text of value, in out.
    static std::string_view format(double value, std::array<char, kCapacity>& out);
};

}  // namespace gateway
