/*
 * Turns the character references in a text into the UTF-8 characters they stand for, in one pass
 * from left to right. At each "&" the next character decides the path: "#" leads to the numeric
 * decoder, anything else to a lookup by name. Whatever neither path recognises is copied
 * unchanged, so decoding cannot fail.
 */
#include "html_references.h"

#include <cstdint>

#include "base/utf8_text.h"

namespace sqlclient {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// What Windows-1252 puts at 0x80 to 0x9F, which numeric references in that
// range stand for; 0 where it has nothing, which the reference keeps.
constexpr char32_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The value of a digit in base 10 or 16, or -1 for any other character, which is what ends the
// digit loop in numericReference.
int digitValue(char c, int base) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (base == 16 && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (base == 16 && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool isAlphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The numeric reference at text[at] ("&#"), appended to `out`; the length it
// took, or 0 when there are no digits (the text is then no reference).
std::size_t numericReference(std::string_view text, std::size_t at, std::string& out) {
    std::size_t i = at + 2;
    int base = 10;
    if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    }
    // Marks where the digits start; if the loop does not move past it, as in "&#x;", nothing is
    // appended and 0 is returned.
    const std::size_t digits = i;
    std::uint32_t code = 0;
    bool tooLarge = false;
    int digit = 0;
    while (i < text.size() && (digit = digitValue(text[i], base)) >= 0) {
        code = code * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
        tooLarge = tooLarge || code > 0x10FFFF;
        if (tooLarge) {
            // Pinned just past the last code point, so the next multiplication still fits in 32
            // bits however many digits follow. Those digits are still consumed as part of the
            // reference.
            code = 0x110000;
        }
        ++i;
    }
    if (i == digits) {
        return 0;
    }
    if (i < text.size() && text[i] == ';') {
        ++i;
    }
    char32_t character = code;
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        character = kReplacement;
    } else if (code >= 0x80 && code <= 0x9F && kWindows1252High[code - 0x80] != 0) {
        // For example "&#150;" is 0x96, entry 22 of the table, and gives U+2013; "&#129;" finds 0
        // there and stays U+0081.
        character = kWindows1252High[code - 0x80];
    }
    base::appendUtf8(character, out);
    return i - at;
}

}  // namespace

std::string decodeCharacterReferences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Decoded text goes straight to the output and is not scanned again, so "&amp;lt;" gives
        // "&lt;" and not "<".
        if (text[i] != '&') {
            out.push_back(text[i++]);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '#') {
            if (const std::size_t taken = numericReference(text, i, out)) {
                i += taken;
                continue;
            }
        } else {
            std::size_t end = i + 1;
            while (end < text.size() && isAlphanumeric(text[end])) {
                ++end;
            }
            // The name must have at least one character and its ";" must follow directly.
            if (end < text.size() && text[end] == ';' && end > i + 1) {
                if (const auto named = namedReference(text.substr(i + 1, end - i - 1))) {
                    out.append(*named);
                    i = end + 1;
                    continue;
                }
            }
        }
        // Only the "&" is copied, and scanning resumes right after it, so in "&&amp;" the second
        // "&" still begins a reference.
        out.push_back(text[i++]);
    }
    return out;
}

}  // namespace sqlclient
