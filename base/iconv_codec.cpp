#include "base/iconv_codec.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include "base/charset.h"
#include "base/errno_text.h"

namespace base {
namespace {

constexpr char kUtf8[] = "UTF-8";

// Room to grow `out` by before iconv is called again.
void makeRoom(std::string& out, std::size_t& used, char*& at, std::size_t& left,
              std::size_t atLeast) {
    used = out.size() - left;
    out.resize(std::max(out.size() * 2, used + atLeast));
    at = out.data() + used;
    left = out.size() - used;
}

}  // namespace

Iconv::Iconv(const std::string& toCharset, const std::string& fromCharset)
    : descriptor_(::iconv_open(toCharset.c_str(), fromCharset.c_str())) {
    if (!valid()) {
        errorNumber_ = errno;
    }
}

Iconv::~Iconv() noexcept {
    if (valid()) {
        ::iconv_close(descriptor_);
    }
}

Iconv::Iconv(Iconv&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, none())), errorNumber_(other.errorNumber_) {}

Iconv& Iconv::operator=(Iconv&& other) noexcept {
    if (this != &other) {
        if (valid()) {
            ::iconv_close(descriptor_);
        }
        descriptor_ = std::exchange(other.descriptor_, none());
        errorNumber_ = other.errorNumber_;
    }
    return *this;
}

Conversion Iconv::convert(std::string_view input, std::string& out, OnInvalid onInvalid,
                          std::string_view replacement) {
    Conversion result;
    if (!valid()) {
        result.errorNumber = errorNumber_;
        return result;
    }
    ::iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
    const std::size_t start = out.size();
    out.resize(start + input.size() + input.size() / 2 + 16);
    char* at = out.data() + start;
    std::size_t left = out.size() - start;
    std::size_t used = 0;
    // iconv's input is not const in its signature, but is only read.
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    while (inLeft > 0) {
        if (::iconv(descriptor_, &in, &inLeft, &at, &left) != static_cast<std::size_t>(-1)) {
            continue;
        }
        const int error = errno;
        if (error == E2BIG) {
            makeRoom(out, used, at, left, 16);
            continue;
        }
        // EILSEQ: a byte that starts no character, or a character without a
        // mapping; EINVAL: a character cut short by the end of the input.
        if (onInvalid == OnInvalid::Fail) {
            result.errorNumber = error;
            result.offset = static_cast<std::size_t>(in - input.data());
            out.resize(out.size() - left);
            return result;
        }
        ++in;
        --inLeft;
        ++result.replaced;
        if (left < replacement.size()) {
            makeRoom(out, used, at, left, replacement.size());
        }
        for (const char c : replacement) {
            *at++ = c;
        }
        left -= replacement.size();
    }
    // A stateful set (ISO-2022-JP) ends with a return to its initial state.
    while (::iconv(descriptor_, nullptr, nullptr, &at, &left) == static_cast<std::size_t>(-1) &&
           errno == E2BIG) {
        makeRoom(out, used, at, left, 16);
    }
    out.resize(out.size() - left);
    return result;
}

TextCodec::TextCodec(Direction direction, const std::string& charset)
    : charset_(charset.empty() ? localeCharset() : charset), identity_(isUtf8Charset(charset_)) {
    if (identity_) {
        return;
    }
    const std::string from = direction == Direction::FromUtf8 ? kUtf8 : charset_;
    const std::string to = direction == Direction::FromUtf8 ? charset_ : kUtf8;
    iconv_ = Iconv(to, from);
    if (!iconv_.valid()) {
        throw std::runtime_error("cannot convert text from " + from + " to " + to + ": " +
                                 errnoText(iconv_.errorNumber()));
    }
}

Conversion TextCodec::convert(std::string_view input, std::string& out, OnInvalid onInvalid,
                              std::string_view replacement) {
    if (isIdentity()) {
        out.append(input);
        return {};
    }
    return iconv_.convert(input, out, onInvalid, replacement);
}

}  // namespace base
