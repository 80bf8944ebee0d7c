/*
 * Converts text between a named character set and UTF-8 through iconv, one descriptor for each
 * direction. The constructor opens both, or neither when the set is UTF-8, and the two conversion
 * methods then share one loop that grows its output as needed. Incoming text fails as a whole on a
 * bad byte, while outgoing text gets a question mark and goes on.
 */
#include "gateway/text_codec.h"

#include <fmt/format.h>
#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "gateway/system_error.h"

namespace gateway {

namespace {

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

// Ignores case, hyphens and underscores, so "utf8", "UTF-8" and "Utf_8" all compare as UTF8.
bool isUtf8Name(std::string name) {
    std::erase_if(name, [](char c) { return c == '-' || c == '_'; });
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name == "UTF8";
}

iconv_t openConverter(const std::string& to, const std::string& from) {
    iconv_t descriptor = iconv_open(to.c_str(), from.c_str());
    if (descriptor == kNoDescriptor) {
        throw std::runtime_error(fmt::format("cannot convert text between {} and {}: {}", from, to,
                                             systemReason(errno)));
    }
    return descriptor;
}

// Runs one whole conversion. With a replacement character, input that cannot be converted
// is replaced and skipped; without one, the conversion fails.
std::optional<std::string> convert(iconv_t descriptor, std::string_view input,
                                   std::optional<char> replacement) {
    // Puts the descriptor back into its initial shift state, since it is reused and an earlier
    // conversion may have stopped halfway.
    iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
    std::string output;
    // A first guess, not a bound: 20 half-width katakana in Shift_JIS are 20 bytes but 60 in
    // UTF-8, past the first 56, so the buffer doubles to 112.
    output.resize(input.size() * 2 + 16);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    for (;;) {
        if (inLeft == 0) {
            break;
        }
        if (iconv(descriptor, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1)) {
            continue;
        }
        // The output is full. iconv has already moved in and out past what it converted, so the
        // loop resumes there after growing. resize may move the buffer, hence out is rebuilt from
        // its offset.
        if (errno == E2BIG) {
            const std::size_t used = static_cast<std::size_t>(out - output.data());
            output.resize(output.size() * 2);
            out = output.data() + used;
            outLeft = output.size() - used;
            continue;
        }
        // Also reached when the input ends inside a multi-byte character, such as a lone Shift_JIS
        // lead byte.
        if (!replacement) {
            return std::nullopt;
        }
        // EILSEQ or EINVAL: skip one input byte; a multi-byte character gives one "?" per
        // byte it is not understood at, which is visible and never silently drops text.
        ++in;
        --inLeft;
        // The replacement is stored without iconv, so nothing else checks that there is room for
        // it.
        if (outLeft == 0) {
            const std::size_t used = static_cast<std::size_t>(out - output.data());
            output.resize(output.size() * 2);
            out = output.data() + used;
            outLeft = output.size() - used;
        }
        *out++ = *replacement;
        --outLeft;
    }
    // A stateful character set (ISO-2022-JP) may need a closing shift sequence.
    for (;;) {
        // A null input with a real output buffer makes iconv write the closing sequence. Only a
        // full buffer is worth another try; success or any other error ends the loop.
        if (iconv(descriptor, nullptr, nullptr, &out, &outLeft) != static_cast<std::size_t>(-1) ||
            errno != E2BIG) {
            break;
        }
        const std::size_t used = static_cast<std::size_t>(out - output.data());
        output.resize(output.size() * 2);
        out = output.data() + used;
        outLeft = output.size() - used;
    }
    // Cuts off the unused tail of the buffer.
    output.resize(static_cast<std::size_t>(out - output.data()));
    return output;
}

}  // namespace

std::string TextCodec::localeCharset() {
    const char* name = nl_langinfo(CODESET);
    return name != nullptr && *name != '\0' ? name : "UTF-8";
}

TextCodec::TextCodec(const std::string& charset)
    : charset_(charset.empty() ? localeCharset() : charset) {
    passThrough_ = isUtf8Name(charset_);
    if (!passThrough_) {
        toInternal_ = openConverter("UTF-8", charset_);
        // The destructor does not run when a constructor throws, so the first descriptor must be
        // closed here if the second cannot be opened.
        try {
            toWire_ = openConverter(charset_, "UTF-8");
        } catch (...) {
            iconv_close(toInternal_);
            throw;
        }
    }
}

TextCodec::~TextCodec() {
    if (toInternal_ != kNoDescriptor) {
        iconv_close(toInternal_);
    }
    if (toWire_ != kNoDescriptor) {
        iconv_close(toWire_);
    }
}

// The source is left with kNoDescriptor in both places, so its destructor does not close what this
// object now owns.
TextCodec::TextCodec(TextCodec&& other) noexcept
    : charset_(std::move(other.charset_)),
      passThrough_(other.passThrough_),
      toInternal_(std::exchange(other.toInternal_, kNoDescriptor)),
      toWire_(std::exchange(other.toWire_, kNoDescriptor)) {}

// A pass-through codec copies the bytes without checking that they are valid UTF-8.
std::optional<std::string> TextCodec::toInternal(std::string_view wire) {
    if (passThrough_) {
        return std::string(wire);
    }
    return convert(toInternal_, wire, std::nullopt);
}

std::string TextCodec::toWire(std::string_view text) {
    if (passThrough_) {
        return std::string(text);
    }
    // Dereferencing is sound because convert returns nullopt only when it has no replacement
    // character.
    return *convert(toWire_, text, '?');
}

}  // namespace gateway
