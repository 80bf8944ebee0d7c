/*
 * Checks DecimalText against fixed pairs of input and expected output. The two text suites share
 * TextCase and compare whole strings, so a missing ".0" or an extra digit fails the row.
 * Truncation is checked by direct calls, while floored is reached through threeDecimals.
 */
#include "decimal_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct TextCase {
    float value;
    const char* text;
};

class ThreeDecimals : public ::testing::TestWithParam<TextCase> {};

TEST_P(ThreeDecimals, RoundsHalfUpAndWritesShortest) {
    EXPECT_EQ(DecimalText::threeDecimals(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Results, ThreeDecimals,
    ::testing::Values(TextCase{0.2880952f, "0.288"}, TextCase{0.2950098f, "0.295"},
                      TextCase{2.3333333f, "2.333"}, TextCase{1.8888888f, "1.889"},
                      TextCase{1.5f, "1.5"}, TextCase{2.0f, "2.0"}, TextCase{0.0f, "0.0"},
                      TextCase{0.0005f, "0.001"}, TextCase{-0.5f, "-0.5"}, TextCase{kNaN, "0.0"},
                      TextCase{kInf, "2147483.8"}, TextCase{-kInf, "-2147483.8"}));

class Shortest : public ::testing::TestWithParam<TextCase> {};

TEST_P(Shortest, ReadsBackAsTheSameFloatWithoutExponent) {
    EXPECT_EQ(DecimalText::shortest(GetParam().value), GetParam().text);
}

// The last two rows would be shorter with an exponent, so they pin the fixed notation.
INSTANTIATE_TEST_SUITE_P(Ratios, Shortest,
                         ::testing::Values(TextCase{2.35f, "2.35"}, TextCase{1.778f, "1.778"},
                                           TextCase{1.333f, "1.333"}, TextCase{0.1f, "0.1"},
                                           TextCase{2.0f, "2.0"}, TextCase{-3.0f, "-3.0"},
                                           TextCase{1e10f, "10000000000.0"},
                                           TextCase{1e-7f, "0.0000001"}));

TEST(Truncated, DropsTheFractionAndSaturates) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ(DecimalText::truncated(605.0f), 605);
    EXPECT_EQ(DecimalText::truncated(619.52f), 619);
    EXPECT_EQ(DecimalText::truncated(-53.9f), -53);
    EXPECT_EQ(DecimalText::truncated(kNaN), 0);
    // 2^31 is one above the largest int32, so it must saturate before the cast.
    EXPECT_EQ(DecimalText::truncated(2147483648.0f), kMax);
    EXPECT_EQ(DecimalText::truncated(kInf), kMax);
    EXPECT_EQ(DecimalText::truncated(-1e12f), kMin);
    // -2^31 is itself in range and takes the cast, unlike -1e12 above, which is cut to the bound.
    EXPECT_EQ(DecimalText::truncated(-2147483648.0f), kMin);
}

}  // namespace
