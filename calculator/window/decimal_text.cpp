#include "decimal_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Converts a float that is already integral (or non-finite) to int32 without
// undefined behaviour: the cast is only made inside the range.
std::int32_t saturated(float integral) {
    if (std::isnan(integral)) {
        return 0;
    }
    // 2^31 is exactly representable; every float below it fits in int32.
    constexpr float kTwoPow31 = 2147483648.0f;
    if (integral >= kTwoPow31) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (integral < -kTwoPow31) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(integral);
}

}  // namespace

std::string DecimalText::shortest(float value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    // The largest float in fixed notation needs 39 digits before the point.
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed);
    std::string text(buffer.data(), result.ptr);
    if (text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string DecimalText::threeDecimals(float value) {
    const float scaled = value * 1000.0f;
    const float halfUp = scaled + 0.5f;
    const std::int32_t rounded = floored(halfUp);
    const float quotient = static_cast<float>(rounded) / 1000.0f;
    return shortest(quotient);
}

std::int32_t DecimalText::truncated(float value) {
    return saturated(std::trunc(value));
}

std::int32_t DecimalText::floored(float value) {
    return saturated(std::floor(value));
}
