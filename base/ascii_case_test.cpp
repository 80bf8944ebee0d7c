/*
 * Checks the ASCII case rules with tables of inputs and expected answers, then tests the
 * single-byte functions at compile time and over the upper half of the byte range. The cases
 * gather around the borders of A to Z and a to z and around UTF-8 letters, where a wrong range
 * test or a locale's own rules would show.
 */
#include "base/ascii_case.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

struct CompareCase {
    std::string_view a;
    std::string_view b;
    bool equal;
};

// The bytes next to the letters ('@', '[', '`', '{') and those of a UTF-8 letter with a case of
// its own ("É" is C3 89, "é" is C3 A9) are not letters to these rules.
constexpr CompareCase kCompareCases[] = {
    {"COMMIT", "commit", true},
    {"CoMmIt", "cOmMiT", true},
    {"", "", true},
    {"commit", "commits", false},
    {"@[`{", "@[`{", true},
    {"@", "`", false},
    {"[", "{", false},
    {"\xC3\x89", "\xC3\xA9", false},
    {"Z", "z", true},
    {"A", "a", true},
};

TEST(AsciiCaseTest, ComparesLettersOfAsciiOnly) {
    for (const CompareCase& c : kCompareCases) {
        EXPECT_EQ(base::equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        // The swapped call shows that the answer does not depend on which argument comes first.
        EXPECT_EQ(base::equalsIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(AsciiCaseTest, FindsAPartWhateverTheCaseOfAsciiLetters) {
    struct Case {
        std::string_view text;
        std::string_view part;
        bool found;
    };
    // The UTF-8 rows mix both kinds of letter: a "T" may match a "t", but the bytes C3 89 and C3
    // A9 stay different.
    constexpr Case kCases[] = {
        {"PRAGMA Query_Only = 0", "query_only", true},
        {"query_onl", "query_only", false},
        {"x", "", true},
        {"", "x", false},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T", false},
        {"\xC3\x89T\xC3\xA9", "\xC3\x89t", true},
        {"end: QUERY_ONLY", "query_only", true},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(base::containsIgnoringAsciiCase(c.text, c.part), c.found)
            << c.text << " / " << c.part;
    }
}

TEST(AsciiCaseTest, LowersAndRaisesLettersOfAsciiOnly) {
    EXPECT_EQ(base::asciiLowered("SELECT @Name, \xC3\x89T\xC3\x89 [Z]"),
              "select @name, \xC3\x89t\xC3\x89 [z]");
    static_assert(base::asciiLower('A') == 'a' && base::asciiLower('Z') == 'z');
    static_assert(base::asciiLower('@') == '@' && base::asciiLower('[') == '[');
    static_assert(base::asciiUpper('a') == 'A' && base::asciiUpper('z') == 'Z');
    static_assert(base::asciiUpper('`') == '`' && base::asciiUpper('{') == '{');
    // The counter is an int because a signed char cannot hold 0x80 to 0xFF, and an unsigned one
    // would wrap to 0 and never end the loop.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const char c = static_cast<char>(byte);
        EXPECT_EQ(base::asciiLower(c), c) << byte;
        EXPECT_EQ(base::asciiUpper(c), c) << byte;
    }
}

}  // namespace
