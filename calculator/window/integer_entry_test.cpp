/*
 * Runs IntegerEntry::parse over texts it must accept, with their values, and texts it must refuse.
 * Each text is a test of its own, and the two lists meet at the bounds of int32.
 */
#include "integer_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Accepted {
    const char* text;
    std::int32_t value;
};

class IntegerEntryAccepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(IntegerEntryAccepts, Value) {
    // An empty optional never equals a value, so a refused text fails the test without being
    // dereferenced.
    EXPECT_EQ(IntegerEntry::parse(GetParam().text), GetParam().value);
}

// The lowest value is written as a subtraction because 2147483648 does not fit in int: negating it
// would give a wider type, which the braces refuse to narrow.
INSTANTIATE_TEST_SUITE_P(Texts, IntegerEntryAccepts,
                         ::testing::Values(Accepted{"120", 120}, Accepted{"0", 0},
                                           Accepted{"-5", -5}, Accepted{"007", 7},
                                           Accepted{"2147483647", 2147483647},
                                           Accepted{"-2147483648", -2147483647 - 1}));

class IntegerEntryRejects : public ::testing::TestWithParam<const char*> {};

TEST_P(IntegerEntryRejects, Nothing) {
    EXPECT_FALSE(IntegerEntry::parse(GetParam()).has_value()) << '"' << GetParam() << '"';
}

// 2147483648 and -2147483649 lie one step beyond the accepted bounds.
INSTANTIATE_TEST_SUITE_P(Texts, IntegerEntryRejects,
                         ::testing::Values("", " 90", "90 ", "9 0", "+90", "90.5", "1,5", "12a",
                                           "0x10", "-", "--5", "2147483648", "-2147483649",
                                           "99999999999999999999",
                                           // An Arabic-Indic digit is a digit, but not 0 to 9.
                                           "\xD9\xA3"));

}  // namespace
