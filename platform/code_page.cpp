#include "platform/code_page.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "base/charset.h"
#include "base/iconv_codec.h"
#include "platform/utf16.h"

namespace platform {
namespace {

constexpr unsigned kCodePageAnsi = 0;
constexpr unsigned kCodePageUtf8 = 65001;
constexpr char16_t kReplacement = 0xFFFD;

std::mutex ansiMutex;
std::optional<std::string> ansiOverride;

}  // namespace

std::string charsetOfCodePage(unsigned codePage) {
    if (codePage == kCodePageUtf8) {
        return "UTF-8";
    }
    if (codePage != kCodePageAnsi) {
        return "CP" + std::to_string(codePage);
    }
    {
        std::lock_guard lock(ansiMutex);
        if (ansiOverride) {
            return *ansiOverride;
        }
    }
    return base::localeCharset();
}

void setAnsiCharsetForTesting(std::optional<std::string> charset) {
    std::lock_guard lock(ansiMutex);
    ansiOverride = std::move(charset);
}

CodePageResult decodeToUtf16(const std::string& charset, std::string_view input,
                             InvalidInput invalid, std::u16string& out) {
    CodePageResult result;
    // Well-formed UTF-8, the usual locale's text, decodes the same with or
    // without iconv; without it, no conversion module is loaded. Anything
    // else takes iconv's way, which decides what invalid input becomes.
    if (base::isUtf8Charset(charset)) {
        try {
            out += utf8ToUtf16(input);
            return result;
        } catch (const std::invalid_argument&) {
        }
    }
    base::Iconv converter("UTF-16LE", charset);
    if (!converter.valid()) {
        result.errorNumber = converter.errorNumber();
        return result;
    }
    std::vector<char> buffer(input.size() * 4 + 16);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    while (inLeft > 0) {
        char* outAt = buffer.data();
        std::size_t outLeft = buffer.size();
        const std::size_t done = ::iconv(converter.get(), &in, &inLeft, &outAt, &outLeft);
        const int error = done == static_cast<std::size_t>(-1) ? errno : 0;
        const std::size_t produced = buffer.size() - outLeft;
        for (std::size_t i = 0; i + 1 < produced; i += 2) {
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(buffer[i]) |
                                                (static_cast<unsigned char>(buffer[i + 1]) << 8)));
        }
        if (error == 0 || error == E2BIG) {
            continue;
        }
        // EILSEQ: a byte that starts no character; EINVAL: a character cut
        // short by the end of the input.
        if (invalid == InvalidInput::Fail) {
            result.errorNumber = EILSEQ;
            return result;
        }
        out.push_back(kReplacement);
        if (error == EINVAL) {
            break;
        }
        ++in;
        --inLeft;
    }
    return result;
}

CodePageResult encodeFromUtf16(const std::string& charset, std::u16string_view input,
                               std::string_view defaultChar, std::string& out,
                               std::optional<std::size_t> maxBytes) {
    CodePageResult result;
    base::Iconv converter(charset, "UTF-16LE");
    if (!converter.valid()) {
        result.errorNumber = converter.errorNumber();
        return result;
    }
    const std::size_t limit = maxBytes.value_or(static_cast<std::size_t>(-1));
    // One character at a time, so that each one's bytes are seen on their own: a character
    // outside ASCII that a table writes as one ASCII byte (CP932 writes the yen sign as the
    // backslash, the overline as the tilde) is a one-way mapping into the bytes that separate
    // paths and quote arguments, and becomes the default character instead.
    char buffer[32];
    std::size_t at = 0;
    while (at < input.size() && out.size() < limit) {
        const char16_t unit = input[at];
        const bool pair = unit >= 0xD800 && unit <= 0xDBFF && at + 1 < input.size() &&
                          input[at + 1] >= 0xDC00 && input[at + 1] <= 0xDFFF;
        const std::size_t units = pair ? 2 : 1;
        char bytes[4];
        bytes[0] = static_cast<char>(unit & 0xFF);
        bytes[1] = static_cast<char>(unit >> 8);
        if (pair) {
            bytes[2] = static_cast<char>(input[at + 1] & 0xFF);
            bytes[3] = static_cast<char>(input[at + 1] >> 8);
        }
        at += units;
        char* in = bytes;
        std::size_t inLeft = units * 2;
        char* outAt = buffer;
        std::size_t outLeft = sizeof buffer;
        const bool converted = ::iconv(converter.get(), &in, &inLeft, &outAt, &outLeft) !=
                               static_cast<std::size_t>(-1);
        const std::size_t produced = sizeof buffer - outLeft;
        // EILSEQ: no mapping (or an unpaired surrogate); EINVAL: a high surrogate at the end.
        const bool oneWayIntoAscii = converted && unit >= 0x80 && produced == 1 &&
                                     static_cast<unsigned char>(buffer[0]) < 0x80;
        if (converted && !oneWayIntoAscii) {
            if (out.size() + produced > limit) {
                break;  // the limit is reached: this character does not fit
            }
            out.append(buffer, produced);
            continue;
        }
        if (out.size() + defaultChar.size() > limit) {
            break;
        }
        out.append(defaultChar);
        result.usedDefault = true;
    }
    // Stateful character sets end with a return to their initial state.
    char* outAt = buffer;
    std::size_t outLeft = sizeof buffer;
    if (::iconv(converter.get(), nullptr, nullptr, &outAt, &outLeft) !=
            static_cast<std::size_t>(-1) &&
        out.size() + (sizeof buffer - outLeft) <= limit) {
        out.append(buffer, sizeof buffer - outLeft);
    }
    return result;
}

}  // namespace platform
