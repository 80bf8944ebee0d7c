#include "platform/code_page.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "base/charset.h"
#include "base/iconv_codec.h"

namespace platform {
namespace {

constexpr unsigned kCodePageAnsi = 0;
constexpr unsigned kCodePageUtf8 = 65001;
constexpr char16_t kReplacement = 0xFFFD;

std::mutex ansiMutex;
std::optional<std::string> ansiOverride;

void appendUnit(std::string& bytes, char16_t unit) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
}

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
    std::string bytes;
    bytes.reserve(input.size() * 2);
    for (char16_t unit : input) {
        appendUnit(bytes, unit);
    }
    const std::size_t limit = maxBytes.value_or(static_cast<std::size_t>(-1));
    std::vector<char> buffer(input.size() * 4 + 16);
    char* in = bytes.data();
    std::size_t inLeft = bytes.size();
    while (inLeft > 0 && out.size() < limit) {
        char* outAt = buffer.data();
        // With a limit, never let iconv write more than still fits, so that it
        // stops at a character boundary (E2BIG).
        std::size_t room = std::min(buffer.size(), limit - out.size());
        std::size_t outLeft = room;
        const std::size_t done = ::iconv(converter.get(), &in, &inLeft, &outAt, &outLeft);
        const int error = done == static_cast<std::size_t>(-1) ? errno : 0;
        out.append(buffer.data(), room - outLeft);
        if (error == 0) {
            continue;
        }
        if (error == E2BIG) {
            if (room < buffer.size()) {
                break;  // the limit is reached: the next character does not fit
            }
            continue;  // only the scratch buffer was full
        }
        // EILSEQ: no mapping (or an unpaired surrogate); EINVAL: a high
        // surrogate at the very end.
        const std::size_t skip = [&] {
            if (inLeft >= 4) {
                const auto high = static_cast<char16_t>(static_cast<unsigned char>(in[0]) |
                                                        (static_cast<unsigned char>(in[1]) << 8));
                const auto low = static_cast<char16_t>(static_cast<unsigned char>(in[2]) |
                                                       (static_cast<unsigned char>(in[3]) << 8));
                if (high >= 0xD800 && high <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
                    return std::size_t{4};
                }
            }
            return std::min<std::size_t>(2, inLeft);
        }();
        if (out.size() + defaultChar.size() > limit) {
            break;
        }
        out.append(defaultChar);
        result.usedDefault = true;
        in += skip;
        inLeft -= skip;
    }
    // Stateful character sets end with a return to their initial state.
    char* outAt = buffer.data();
    std::size_t outLeft = buffer.size();
    if (::iconv(converter.get(), nullptr, nullptr, &outAt, &outLeft) !=
            static_cast<std::size_t>(-1) &&
        out.size() + (buffer.size() - outLeft) <= limit) {
        out.append(buffer.data(), buffer.size() - outLeft);
    }
    return result;
}

}  // namespace platform
