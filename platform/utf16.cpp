#include "platform/utf16.h"

#include <cstdint>
#include <stdexcept>

#include "base/utf8_text.h"

namespace platform {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

[[noreturn]] void malformed(const char* what, std::size_t offset) {
    throw std::invalid_argument(std::string("UTF conversion: ") + what + " at offset " +
                                std::to_string(offset));
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for the whole result: no UTF-8 sequence yields more UTF-16 units than it has bytes.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<std::uint8_t>(utf8[i]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        // The smallest value that needs this sequence length; anything below it is an over-long
        // form.
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
            minimum = 0x10000;
        } else {
            malformed("invalid lead byte", i);
        }
        // Written as a subtraction because i is below the size here, so it cannot wrap.
        if (utf8.size() - i < length) {
            malformed("sequence cut short", i);
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) {
                malformed("missing continuation byte", i + k);
            }
            // Each continuation byte adds six bits: E6 97 A5 goes 0x6, 0x197, 0x65E5.
            value = (value << 6) | (next & 0x3F);
        }
        // C0 AF decodes to 0x2F, which is below 0x80 and belongs in one byte.
        if (value < minimum) {
            malformed("over-long form", i);
        }
        // ED A0 80 decodes to 0xD800 and F4 90 80 80 to 0x110000; both have valid byte patterns,
        // so only the value gives them away.
        if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
            malformed("surrogate or value beyond U+10FFFF", i);
        }
        if (value >= 0x10000) {
            // For U+1F600 this leaves 0xF600: the top ten bits, 0x3D, give D83D and the low ten,
            // 0x200, give DE00.
            value -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(value));
        }
        i += length;
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view utf16, Unpaired unpaired) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        std::uint32_t value = utf16[i];
        if (value >= 0xD800 && value <= 0xDBFF) {
            if (i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
                value = 0x10000 + ((value - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
                ++i;
            } else if (unpaired == Unpaired::Fail) {
                malformed("unpaired high surrogate", i);
            } else {
                value = kReplacement;
            }
        } else if (value >= 0xDC00 && value <= 0xDFFF) {
            if (unpaired == Unpaired::Fail) {
                malformed("unpaired low surrogate", i);
            }
            value = kReplacement;
        }
        base::appendUtf8(static_cast<char32_t>(value), out);
    }
    return out;
}

}  // namespace platform
