#include "gateway/wire/wire_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace gateway {

namespace {

// The bytes that need an escape, looked up one at a time where a text is too short for the
// wider test.
constexpr std::array<bool, 256> kNeedsEscape = [] {
    std::array<bool, 256> table{};
    table['\\'] = true;
    table['\n'] = true;
    table['\r'] = true;
    return table;
}();

// The offset of the first byte of text at or after from that needs an escape, or the size of
// text: sixteen bytes at a time with SSE2, eight at a time without it.
std::size_t nextEscape(std::string_view text, std::size_t from) {
    const char* data = text.data();
    const std::size_t size = text.size();
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    for (; size - from >= 16; from += 16) {
        __m128i bytes;
        std::memcpy(&bytes, data + from, sizeof bytes);
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, backslash), _mm_cmpeq_epi8(bytes, lineFeed)),
            _mm_cmpeq_epi8(bytes, carriageReturn));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) {
            return from + static_cast<std::size_t>(std::countr_zero(mask));
        }
    }
#else
    // A zero byte in (word ^ c) marks c: the usual test for a zero byte in a word.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const auto zeroByte = [](std::uint64_t word) { return (word - kOnes) & ~word & kHighs; };
    for (; size - from >= 8; from += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + from, sizeof word);
        if ((zeroByte(word ^ (kOnes * '\\')) | zeroByte(word ^ (kOnes * '\n')) |
             zeroByte(word ^ (kOnes * '\r'))) != 0) {
            break;
        }
    }
#endif
    while (from < size && !kNeedsEscape[static_cast<unsigned char>(data[from])]) {
        ++from;
    }
    return from;
}

}  // namespace

std::size_t WireFormat::plainLength(std::string_view text) {
    return nextEscape(text, 0);
}

void WireFormat::escapeInto(std::string& out, std::string_view text) {
    if (text == kTerminator) {
        out.push_back('\\');
        out.append(text);
        return;
    }
    escapeTextInto(out, text);
}

void WireFormat::escapeTextInto(std::string& out, std::string_view text) {
    // The runs between escapes are copied whole; most texts are one run.
    std::size_t escape = nextEscape(text, 0);
    if (escape == text.size()) {
        out.append(text);
        return;
    }
    out.reserve(out.size() + text.size() + 1);
    for (std::size_t at = 0;;) {
        out.append(text.data() + at, escape - at);
        if (escape == text.size()) {
            return;
        }
        const char c = text[escape];
        const std::array<char, 2> escaped = {'\\', c == '\\' ? '\\' : c == '\n' ? 'n' : 'r'};
        out.append(escaped.data(), escaped.size());
        at = escape + 1;
        escape = nextEscape(text, at);
    }
}

std::string WireFormat::value(const std::optional<std::string_view>& text) {
    if (!text) {
        return std::string(kNull);
    }
    std::string out;
    valueInto(out, *text);
    return out;
}

void WireFormat::valueInto(std::string& out, std::string_view text) {
    if (text == kNull) {
        out.push_back('\\');
    }
    escapeInto(out, text);
}

std::string WireFormat::text(std::string_view text) {
    std::string out;
    textInto(out, text);
    return out;
}

void WireFormat::textInto(std::string& out, std::string_view text) {
    escapeInto(out, text);
}

}  // namespace gateway
