#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/charset.h"
#include "platform/utf16.h"
#include "platform/win32.h"

namespace platform {
namespace {

class CodePageTest : public testing::Test {
protected:
    // An empty optional brings back the locale's own charset, so a test that chose another one
    // does not affect the next, even when it fails halfway.
    void TearDown() override { setAnsiCharsetForTesting(std::nullopt); }

    static std::u16string toWide(UINT codePage, DWORD flags, const std::string& text, int length) {
        // A null output of size 0 only measures. The count is in UTF-16 units and includes the
        // terminator when `length` is -1.
        const int units = MultiByteToWideChar(codePage, flags, text.c_str(), length, nullptr, 0);
        if (units <= 0) {
            return u"<failed>";
        }
        std::u16string out(static_cast<std::size_t>(units), u'\0');
        // The filling pass must produce exactly the measured count, since `out` has room for no
        // more.
        EXPECT_EQ(MultiByteToWideChar(codePage, flags, text.c_str(), length, out.data(), units),
                  units);
        return out;
    }

    static std::string toAnsi(UINT codePage, const std::u16string& text, int length,
                              BOOL* usedDefault = nullptr) {
        const int bytes =
            WideCharToMultiByte(codePage, 0, text.c_str(), length, nullptr, 0, nullptr, nullptr);
        if (bytes <= 0) {
            return "<failed>";
        }
        std::string out(static_cast<std::size_t>(bytes), '\0');
        // `usedDefault` goes to this pass alone, so the flag a test sees belongs to the call that
        // wrote the bytes.
        EXPECT_EQ(WideCharToMultiByte(codePage, 0, text.c_str(), length, out.data(), bytes, nullptr,
                                      usedDefault),
                  bytes);
        return out;
    }
};

TEST_F(CodePageTest, LengthMinusOneConvertsAndCountsTheTerminator) {
    // Two characters and the terminator make 3 units. In UTF-8 they take 2 + 3 bytes: 5 without
    // the terminator, 6 with it.
    EXPECT_EQ(toWide(CP_UTF8, 0, "é€", -1), std::u16string(u"é€\0", 3));
    EXPECT_EQ(toWide(CP_UTF8, 0, "é€", 5), u"é€");
    EXPECT_EQ(toAnsi(CP_UTF8, u"é€", -1), std::string("é€\0", 6));
    EXPECT_EQ(toAnsi(CP_UTF8, u"é€", 2), "é€");
}

TEST_F(CodePageTest, ZeroLengthNullInputAndShortOutputFail) {
    WCHAR wide[4];
    char narrow[4];
    // Cleared first, so that the EINVAL seen below must come from the call under test.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, -1, nullptr, 0), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", 0, nullptr, 0, nullptr, nullptr), 0);
    // Six letters and the terminator need 7 units and only 4 fit: the result is 0, not a partial
    // count.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcdef", -1, wide, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOBUFS));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"abcdef", -1, narrow, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOBUFS));
    EXPECT_EQ(MultiByteToWideChar(12345, 0, "abc", -1, nullptr, 0), 0);  // no such code page
}

TEST_F(CodePageTest, InvalidBytesBecomeReplacementsOrFailWhenAsked) {
    // The literal is in two pieces because a hex escape takes in every hex digit after it, and "b"
    // is one.
    EXPECT_EQ(toWide(CP_UTF8, 0,
                     "a\xFF"
                     "b",
                     3),
              u"a\uFFFDb");
    // E2 82 are the first two of the euro sign's three bytes; together they give one replacement,
    // not two.
    EXPECT_EQ(toWide(CP_UTF8, 0, "a\xE2\x82", 3), u"a\uFFFD");  // cut short at the end
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EILSEQ));
}

// UTF-8 decodes without iconv; what it gives must be what iconv gives, for
// every kind of character and for the invalid bytes that go back to iconv.
TEST_F(CodePageTest, Utf8DecodesAsIconvDoes) {
    std::vector<std::string> inputs = {
        "", "plain", std::string("nul\0inside", 11), "é€", "日本語のテキスト", "ｱﾌﾟﾘ",
        "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", "\xEF\xBF\xBF\xEF\xBB\xBF",
        // Invalid: a stray continuation, over-long forms, a surrogate, past U+10FFFF,
        // a sequence cut short inside and at the end.
        "a\x80"
        "b",
        "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82x",
        "x\xF0\x9F\x98"};
    // Code points of every encoded length, at and next to the boundaries.
    std::string mixed;
    for (const char32_t c :
         {0x7FU, 0x80U, 0x7FFU, 0x800U, 0xD7FFU, 0xE000U, 0xFFFDU, 0x10000U, 0x10FFFFU}) {
        mixed += utf16ToUtf8(
            c < 0x10000 ? std::u16string(1, static_cast<char16_t>(c))
                        : std::u16string{static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
                                         static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))});
    }
    inputs.push_back(mixed);
    for (const std::string& input : inputs) {
        for (const InvalidInput invalid : {InvalidInput::Replace, InvalidInput::Fail}) {
            std::u16string fast;
            const CodePageResult fastResult = decodeToUtf16("UTF-8", input, invalid, fast);
            // "UTF8" is UTF-8 too, spelled so that only iconv knows it as such.
            std::u16string slow;
            const CodePageResult slowResult = decodeToUtf16("UTF8//", input, invalid, slow);
            EXPECT_EQ(fastResult.errorNumber, slowResult.errorNumber)
                << testing::PrintToString(input);
            if (fastResult.errorNumber == 0) {
                EXPECT_EQ(fast, slow) << testing::PrintToString(input);
            }
        }
    }
}

TEST_F(CodePageTest, UnmappableCharactersBecomeTheDefaultCharacter) {
    BOOL usedDefault = FALSE;
    EXPECT_EQ(toAnsi(1252, u"é日€", 3, &usedDefault), "\xE9?\x80");
    EXPECT_TRUE(usedDefault);
    // The flag is still TRUE from the call above, so this also shows that a conversion without
    // replacements writes FALSE.
    EXPECT_EQ(toAnsi(1252, u"ab", 2, &usedDefault), "ab");
    EXPECT_FALSE(usedDefault);
    // A pair beyond U+FFFF is one character: one default character.
    EXPECT_EQ(toAnsi(1252, u"a\U0001F600b", 4), "a?b");
    // An unpaired surrogate has no mapping anywhere.
    EXPECT_EQ(toAnsi(CP_UTF8,
                     std::u16string(u"a\xD800"
                                    "b"),
                     3),
              "a?b");
}

TEST_F(CodePageTest, AnsiIsTheLocaleCharsetOrTheTestsChoice) {
    setAnsiCharsetForTesting("CP932");
    EXPECT_EQ(toAnsi(CP_ACP, u"日本", 2), "\x93\xFA\x96\x7B");
    EXPECT_EQ(toWide(CP_ACP, 0, "\x93\xFA\x96\x7B", 4), u"日本");
    setAnsiCharsetForTesting(std::nullopt);
    EXPECT_FALSE(charsetOfCodePage(CP_ACP).empty());
    EXPECT_EQ(charsetOfCodePage(CP_ACP), base::localeCharset());
    EXPECT_EQ(charsetOfCodePage(1252), "CP1252");
}

// A Shift_JIS locale converts as CP932, which keeps "\\" and "~" (glibc's
// SHIFT_JIS would turn them into the yen sign and the overline).
TEST_F(CodePageTest, AShiftJisLocaleKeepsBackslashAndTildeInPaths) {
    // Installs the charset that chooseCharset picks for the locale's name, not the name itself.
    setAnsiCharsetForTesting(base::chooseCharset("SHIFT_JIS").charset);
    EXPECT_EQ(toWide(CP_ACP, 0, "C:\\dir~x", 8), u"C:\\dir~x");
    EXPECT_EQ(toAnsi(CP_ACP, u"C:\\dir~x", 8), "C:\\dir~x");
    // The byte 5C after the complete pair 93 FA has to be read as a character of its own.
    EXPECT_EQ(toWide(CP_ACP, 0, "\x93\xFA\\", 3), u"日\\");
}

// CP932's table writes the yen sign as "\\" and the overline as "~", and reads those bytes
// back as themselves: a character outside ASCII never becomes a path separator or a tilde.
TEST_F(CodePageTest, NoCharacterOutsideAsciiBecomesAnAsciiByte) {
    struct Case {
        const char* charset;
        std::u16string text;
        std::string bytes;
        bool usedDefault;
    };
    // U+FF3C, the fullwidth backslash, has its own two-byte code 81 5F and survives, whereas
    // U+00A5 and U+203E become "?" and set the flag.
    const Case cases[] = {
        {"CP932", u"C:\u00A5dir\u203Ex", "C:?dir?x", true},
        {"CP932", u"C:\\dir~x\uFF3C", "C:\\dir~x\x81\x5F", false},
        {"CP932", u"\u65E5\u672C", "\x93\xFA\x96\x7B", false},
        {"CP1252", u"caf\u00E9 \u20AC", "caf\xE9 \x80", false},
        {"UTF-8", u"\u00A5\U0001F600", "\xC2\xA5\xF0\x9F\x98\x80", false},
    };
    for (const Case& c : cases) {
        std::string out;
        const CodePageResult result = encodeFromUtf16(c.charset, c.text, "?", out, std::nullopt);
        EXPECT_EQ(out, c.bytes) << c.charset;
        EXPECT_EQ(result.usedDefault, c.usedDefault) << c.charset;
    }
}

TEST_F(CodePageTest, EncodingWithALimitStopsAtACharacterBoundary) {
    std::string out;
    encodeFromUtf16("UTF-8", u"aé€", "?", out, 4);
    EXPECT_EQ(out, "aé");  // the euro sign's three bytes would make 6
    out.clear();
    // The first character takes 2 of the 3 bytes; the second needs 2 more, so the last byte stays
    // unused.
    encodeFromUtf16("CP932", u"日本", "?", out, 3);
    EXPECT_EQ(out, "\x93\xFA");
}

}  // namespace
}  // namespace platform
