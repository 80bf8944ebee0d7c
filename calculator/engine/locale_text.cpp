#include "locale_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "base/charset.h"
#include "base/errno_text.h"
#include "base/iconv_codec.h"

namespace engine::localeText {

namespace {

const char kUtf8[] = "UTF-8";

std::string reasonFor(int errorNumber) {
    if (errorNumber == EILSEQ) {
        return "séquence invalide ou non représentable";
    }
    if (errorNumber == EINVAL) {
        return "séquence incomplète en fin de texte";
    }
    return base::errnoText(errorNumber);
}

// Converts with `iconv`, a descriptor from `fromCharset` to `toCharset`
// (reopened when it is not open), and names both sets in a failure.
std::string convertWith(base::Iconv& iconv, const std::string& input, const std::string& toCharset,
                        const std::string& fromCharset) {
    if (!iconv.valid()) {
        iconv = base::Iconv(toCharset, fromCharset);
    }
    if (!iconv.valid()) {
        throw std::runtime_error("conversion de " + fromCharset + " en " + toCharset +
                                 " impossible : " + base::errnoText(iconv.errorNumber()));
    }
    std::string output;
    const base::Conversion result = iconv.convert(input, output);
    if (!result.ok()) {
        throw std::runtime_error("conversion de " + fromCharset + " en " + toCharset +
                                 " impossible à l'octet " + std::to_string(result.offset) + " : " +
                                 reasonFor(result.errorNumber));
    }
    return output;
}

}  // namespace

std::string convert(const std::string& input, const std::string& toCharset,
                    const std::string& fromCharset) {
    // A plain base::Iconv even from UTF-8 to UTF-8, so that bytes which are
    // not UTF-8 are refused instead of copied.
    base::Iconv iconv;
    return convertWith(iconv, input, toCharset, fromCharset);
}

// The locale's set is fixed for the process, so each thread keeps its two
// descriptors instead of opening one for every line it converts (iconv
// starts each conversion from the initial state).
std::string toLocale(const std::string& utf8) {
    thread_local base::Iconv iconv;
    return convertWith(iconv, utf8, base::localeCharset(), kUtf8);
}

std::string fromLocale(const std::string& localeBytes) {
    thread_local base::Iconv iconv;
    return convertWith(iconv, localeBytes, kUtf8, base::localeCharset());
}

namespace {

// The length of the UTF-8 sequence that begins with `lead`, 1 for a byte that
// begins none.
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    if (lead >= 0xE0) {
        return lead <= 0xEF ? 3 : 1;
    }
    if (lead >= 0xC2) {
        return 2;
    }
    return 1;
}

// What a diagnostic shows for a character that `charset` cannot write: its
// code point as the locale definitions write it (<U+65E5>), or each byte of a
// sequence that is no UTF-8 as \xE9; only ASCII, so any set writes it.
std::string standIn(std::string_view sequence) {
    char buffer[16];
    const auto* bytes = reinterpret_cast<const unsigned char*>(sequence.data());
    std::uint32_t code = 0;
    const bool decoded = sequence.size() > 1 && sequence.size() == sequenceLength(bytes[0]);
    if (decoded) {
        code = bytes[0] & (0xFFU >> (sequence.size() + 1));
        for (std::size_t i = 1; i < sequence.size(); ++i) {
            code = (code << 6U) | (bytes[i] & 0x3FU);
        }
    }
    std::string shown;
    if (decoded) {
        std::snprintf(buffer, sizeof buffer, "<U+%04X>", static_cast<unsigned>(code));
        shown = buffer;
        return shown;
    }
    for (const unsigned char byte : sequence) {
        std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(byte));
        shown += buffer;
    }
    return shown;
}

}  // namespace

std::string toLocaleForDisplay(const std::string& utf8, const std::string& charset) noexcept {
    try {
        base::TextCodec codec(base::TextCodec::Direction::FromUtf8, charset);
        // Each run that converts is written converted and each character that
        // does not is written as its stand-in, so that a line is all in the
        // locale's set whatever it names.
        std::string shown;
        std::string_view rest(utf8);
        while (!rest.empty()) {
            std::string converted;
            const base::Conversion result = codec.convert(rest, converted);
            if (result.ok()) {
                shown += converted;
                break;
            }
            converted.clear();
            if (!codec.convert(rest.substr(0, result.offset), converted).ok()) {
                return utf8;
            }
            shown += converted;
            // The character's bytes: its lead and the continuation bytes that
            // follow it, at most as many as the lead announces.
            const std::size_t most =
                std::min(sequenceLength(static_cast<unsigned char>(rest[result.offset])),
                         rest.size() - result.offset);
            std::size_t length = 1;
            while (length < most &&
                   (static_cast<unsigned char>(rest[result.offset + length]) & 0xC0U) == 0x80U) {
                ++length;
            }
            shown += standIn(rest.substr(result.offset, length));
            rest.remove_prefix(result.offset + length);
        }
        return shown;
    } catch (const std::exception&) {
        // No conversion to the locale's set: the UTF-8 text is shown as it is.
    }
    return utf8;
}

}  // namespace engine::localeText
