#include "gateway/wire/wire_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <cstring>

namespace gateway {

namespace {

constexpr bool needsEscape(char c) {
    return c == '\\' || c == '\n' || c == '\r';
}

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
    while (from < size && !needsEscape(data[from])) {
        ++from;
    }
    return from;
}

}  // namespace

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
    out.reserve(out.size() + text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t escape = nextEscape(text, at);
        out.append(text.data() + at, escape - at);
        if (escape == text.size()) {
            return;
        }
        const char c = text[escape];
        const char escaped[2] = {'\\', c == '\\' ? '\\' : c == '\n' ? 'n' : 'r'};
        out.append(escaped, sizeof escaped);
        at = escape + 1;
    }
}

std::string WireFormat::value(const std::optional<std::string_view>& text) {
    if (!text) {
        return std::string(kNull);
    }
    std::string out;
    out.reserve(text->size() + 1);
    if (*text == kNull) {
        out.push_back('\\');
    }
    escapeInto(out, *text);
    return out;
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
