/*
 * Checks the conversions' results, error codes and allocation sizes. A table of UTF-8 cases runs
 * through one parameterized test, while the ANSI tests share a fixture that clears the chosen code
 * page after each test. AllocationFailure serves two purposes: built with 0 it lets the conversion
 * succeed and its recorded sizes are compared, and built with 1 the conversion is expected to run
 * out of memory.
 */
#include "launcher/text_conversions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "launcher/allocation.h"
#include "launcher/tests/allocation_failure.h"
#include "platform/code_page.h"

namespace {

using launcher::testing::AllocationFailure;

// The results come from launcherMalloc, so the delete[] that unique_ptr would use by default does
// not match them.
struct FreeWithLauncher {
    void operator()(void* block) const { launcherFree(block); }
};
using WideText = std::unique_ptr<WCHAR[], FreeWithLauncher>;
using AnsiText = std::unique_ptr<char[], FreeWithLauncher>;

// Takes an explicit count instead of stopping at a NUL, so that comparisons can cover the
// terminator and NULs inside the text.
std::u16string units(const WCHAR* text, std::size_t count) {
    return std::u16string(text, count);
}

struct Utf8Case {
    const char* what;
    std::string bytes;     // without the terminator
    std::u16string units;  // the result's units before its terminator
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's label in place
// of its fields.
void PrintTo(const Utf8Case& c, std::ostream* out) {
    *out << c.what;
}

class Utf8ToWideTest : public testing::TestWithParam<Utf8Case> {};

// The input sits at the very end of its own heap block, terminator included,
// so that a read past the terminator is an error the sanitizer build reports.
TEST_P(Utf8ToWideTest, DecodesWithOneExactAllocation) {
    const Utf8Case& c = GetParam();
    std::unique_ptr<char[]> input(new char[c.bytes.size() + 1]);
    std::memcpy(input.get(), c.bytes.c_str(), c.bytes.size() + 1);
    AllocationFailure watch(0);
    const WideText wide(Utf8ToWide(input.get()));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(units(wide.get(), c.units.size() + 1), c.units + u'\0');
    // The list must hold exactly one size, so a second allocation fails the test too. The nine
    // units of "Morvadine" need 2 * 9 + 2 = 20 bytes.
    EXPECT_EQ(watch.sizes(), std::vector<std::size_t>{2 * c.units.size() + 2});
}

// In the four-byte case, F0 9F 98 is read as one group: 0, 0x1F << 6 and 0x18 make 0x07D8. The
// 0x80 left over then starts another three-byte group, which takes the x and is cut by the
// terminator, hence U+FFFD. In the unchecked case, C3 29 gives 0xC0 | 0x29 = 0xE9, the same as C3
// A9.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToWideTest,
    testing::Values(Utf8Case{"empty", "", u""}, Utf8Case{"ascii", "Morvadine", u"Morvadine"},
                    Utf8Case{"two-byte", "\xC3\xA9", u"\u00E9"},
                    Utf8Case{"three-byte", "\xE2\x82\xAC", u"\u20AC"},
                    Utf8Case{"surrogates", "\xED\xA0\xBD\xED\xB8\x80", u"\xD83D\xDE00"},
                    Utf8Case{"over-long NUL",
                             "A\xC0\x80"
                             "B",
                             std::u16string(u"A\0B", 3)},
                    Utf8Case{"continuation bits unchecked", "\xC3\x29", u"\u00E9"},
                    Utf8Case{"four-byte lead as three-byte group", "\xF0\x9F\x98\x80x",
                             std::u16string{static_cast<char16_t>(0x07D8), u'\uFFFD'}},
                    Utf8Case{"two-byte group cut by terminator", "a\xC3", u"a\uFFFD"},
                    Utf8Case{"three-byte group cut by terminator", "a\xE2\x82", u"a\uFFFD"},
                    Utf8Case{"lone continuation byte cut", "\x80", u"\uFFFD"}),
    [](const auto& info) {
        // Test names may not hold spaces or hyphens, so "over-long NUL" becomes over_long_NUL.
        // Labels must stay distinct after this replacement. The cast is needed because isalnum is
        // undefined for negative char values.
        std::string name;
        for (const char* p = info.param.what; *p != '\0'; ++p) {
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

TEST(Utf8ToWide, NullWhenMemoryRunsOut) {
    AllocationFailure failure(1);
    EXPECT_EQ(Utf8ToWide("Client"), nullptr);
}

class AnsiConversionTest : public testing::Test {
protected:
    // The charset setting outlives a test, so without this a later test would run with the code
    // page of an earlier one.
    void TearDown() override { platform::setAnsiCharsetForTesting(std::nullopt); }
};

TEST_F(AnsiConversionTest, AnsiToWideTerminatesItsResult) {
    platform::setAnsiCharsetForTesting("CP1252");
    LPWSTR out = nullptr;
    ASSERT_EQ(AnsiToWide("caf\xE9", -1, &out), S_OK);
    WideText owned(out);
    EXPECT_EQ(units(out, 5), std::u16string(u"café\0", 5));

    // A counted input without terminator gets one added.
    ASSERT_EQ(AnsiToWide("abcdef", 3, &out), S_OK);
    // Each result gets an owner of its own before the next call overwrites the pointer.
    WideText counted(out);
    EXPECT_EQ(units(out, 4), std::u16string(u"abc\0", 4));

    // A counted input that ends with its NUL keeps that one.
    AllocationFailure watch(0);
    ASSERT_EQ(AnsiToWide("ab\0", 3, &out), S_OK);
    WideText withNul(out);
    EXPECT_EQ(units(out, 3), std::u16string(u"ab\0", 3));
    // Three units of two bytes: the NUL in the input was counted, and no fourth unit was added.
    EXPECT_EQ(watch.sizes(), std::vector<std::size_t>{6});
}

TEST_F(AnsiConversionTest, AnsiToWideFailures) {
    // Starts from a non-null value, so that the null checks below prove that the failing call
    // stored it.
    LPWSTR out = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(AnsiToWide("abc", 0, &out), E_UNEXPECTED);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<LPWSTR>(1);
    AllocationFailure failure(1);
    EXPECT_EQ(AnsiToWide("abc", -1, &out), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
}

TEST_F(AnsiConversionTest, WideToAnsiOnADoubleByteCodePage) {
    platform::setAnsiCharsetForTesting("CP932");
    LPSTR out = nullptr;
    AllocationFailure watch(0);
    ASSERT_EQ(WideToAnsi(u"日本語", 3, &out), S_OK);
    AnsiText owned(out);
    EXPECT_EQ(std::string(out, 7), std::string("\x93\xFA\x96\x7B\x8C\xEA\0", 7));
    EXPECT_EQ(watch.sizes(), std::vector<std::size_t>{7});  // six bytes and the terminator

    // With -1 the measured five bytes already include the terminator, so none is added.
    ASSERT_EQ(WideToAnsi(u"日本", -1, &out), S_OK);
    AnsiText terminated(out);
    EXPECT_EQ(std::string(out, 5), std::string("\x93\xFA\x96\x7B\0", 5));
}

TEST_F(AnsiConversionTest, WideToAnsiReplacesUnmappableCharacters) {
    platform::setAnsiCharsetForTesting("CP1252");
    LPSTR out = nullptr;
    ASSERT_EQ(WideToAnsi(u"é日", 2, &out), S_OK);
    AnsiText owned(out);
    // CP1252 has a byte for the first character, 0xE9, but none for the second, which becomes the
    // default character.
    EXPECT_STREQ(out, "\xE9?");
}

TEST_F(AnsiConversionTest, WideToAnsiFailures) {
    LPSTR out = reinterpret_cast<LPSTR>(1);
    EXPECT_EQ(WideToAnsi(u"abc", 0, &out), E_UNEXPECTED);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<LPSTR>(1);
    AllocationFailure failure(1);
    EXPECT_EQ(WideToAnsi(u"abc", 3, &out), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
