/*
 * Compares parseInt32's optional with the expected number for accepted texts and requires an empty
 * one for refused texts.
 */
#include "base/integer_text.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseInt32Test, TakesOnlyPlainDecimalsInRange) {
    EXPECT_EQ(base::parseInt32("0"), 0);
    EXPECT_EQ(base::parseInt32("2550"), 2550);
    EXPECT_EQ(base::parseInt32("-17"), -17);
    EXPECT_EQ(base::parseInt32("007"), 7);
    EXPECT_EQ(base::parseInt32("2147483647"), 2147483647);
    EXPECT_EQ(base::parseInt32("-2147483648"), INT32_MIN);
    // 2147483648 and -2147483649 lie one past either end of the range; the last entry is a digit
    // outside ASCII.
    for (const char* bad : {"", "-", "+1", " 1", "1 ", "1x", "0x10", "2147483648", "-2147483649",
                            "99999999999999999999", "1.5", "1,5", "--1", "١"}) {
        EXPECT_FALSE(base::parseInt32(bad).has_value()) << '"' << bad << '"';
    }
}

}  // namespace
