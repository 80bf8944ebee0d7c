#pragma once

// The rule by which the calculator window reads a whole number from one of its
// text fields. Stateless; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

class IntegerEntry {
public:
    // Accepts exactly an optional minus sign followed by one or more ASCII
    // digits whose value fits a signed 32-bit integer. Anything else (empty
    // text, blanks, a plus sign, a decimal point, letters, overflow) yields
    // nothing.
    static std::optional<std::int32_t> parse(std::string_view text);
};
