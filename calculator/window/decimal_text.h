#pragma once

// How the calculator window writes the engine's single-precision results.
// Stateless; any thread.

#include <cstdint>
#include <string>

class DecimalText {
public:
    // The shortest decimal text that reads back as the same float, in fixed
    // notation (never an exponent) and with at least one digit after the point:
    // 2.35f gives "2.35", 2.0f gives "2.0".
    static std::string shortest(float value);

    // The value rounded to three decimals and written shortest: 0.2880952 gives
    // "0.288", 2.0 gives "2.0", not-a-number "0.0" and infinity "2147483.8".
    static std::string threeDecimals(float value);

    // The value with its fraction dropped, not-a-number as 0 and values beyond
    // the 32-bit range as the nearest bound.
    static std::int32_t truncated(float value);

    // floor(value), with not-a-number as 0 and values beyond the 32-bit range as
    // the nearest bound.
    static std::int32_t floored(float value);
};
