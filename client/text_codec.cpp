#include "text_codec.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "net_error.h"

namespace {

bool isUtf8(std::string charset) {
    std::transform(charset.begin(), charset.end(), charset.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return charset == "UTF-8" || charset == "UTF8";
}

bool isAscii(const std::string& charset) {
    return charset == "ANSI_X3.4-1968" || charset == "ASCII" || charset == "US-ASCII";
}

}  // namespace

std::string TextCodec::localeCharset() {
    locale_t environment = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (environment == static_cast<locale_t>(nullptr)) {
        // An environment naming a locale that is not installed: the C library falls back to
        // the C locale in the same case.
        return "UTF-8";
    }
    std::string charset = ::nl_langinfo_l(CODESET, environment);
    ::freelocale(environment);
    if (charset.empty() || isAscii(charset)) {
        return "UTF-8";
    }
    return charset;
}

TextCodec::TextCodec(Direction direction, const std::string& wireCharset) : direction_(direction) {
    if (isUtf8(wireCharset)) {
        return;
    }
    descriptor_ = direction == Direction::ToWire ? ::iconv_open(wireCharset.c_str(), "UTF-8")
                                                 : ::iconv_open("UTF-8", wireCharset.c_str());
    if (descriptor_ == kNone) {
        throw std::runtime_error("cannot convert text between UTF-8 and \"" + wireCharset +
                                 "\": " + systemError(errno));
    }
}

TextCodec::TextCodec(TextCodec&& other) noexcept
    : direction_(other.direction_), descriptor_(std::exchange(other.descriptor_, kNone)) {}

TextCodec& TextCodec::operator=(TextCodec&& other) noexcept {
    if (this != &other) {
        if (descriptor_ != kNone) {
            ::iconv_close(descriptor_);
        }
        direction_ = other.direction_;
        descriptor_ = std::exchange(other.descriptor_, kNone);
    }
    return *this;
}

TextCodec::~TextCodec() {
    if (descriptor_ != kNone) {
        ::iconv_close(descriptor_);
    }
}

void TextCodec::convert(std::string_view text, std::string& out) {
    if (descriptor_ == kNone) {
        out.append(text);
        return;
    }
    // Start from the initial shift state; each call converts a complete text.
    ::iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[4096];
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        size_t rc = ::iconv(descriptor_, &in, &inLeft, &o, &oLeft);
        int error = rc == static_cast<size_t>(-1) ? errno : 0;
        out.append(buffer, static_cast<size_t>(o - buffer));
        if (error == 0 || error == E2BIG) {
            continue;
        }
        if (error != EILSEQ && error != EINVAL) {
            // iconv documents no other error; keep what was converted.
            return;
        }
        // An unconvertible character, or an incomplete one at the end of the text.
        if (direction_ == Direction::ToWire) {
            char question = '?';
            char* q = &question;
            size_t qLeft = 1;
            o = buffer;
            oLeft = sizeof buffer;
            ::iconv(descriptor_, &q, &qLeft, &o, &oLeft);
            out.append(buffer, static_cast<size_t>(o - buffer));
            // Step over one whole UTF-8 character: its first byte and its continuations.
            ++in;
            --inLeft;
            while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
                ++in;
                --inLeft;
            }
        } else {
            out += "\xEF\xBF\xBD";
            ++in;
            --inLeft;
        }
    }
    // Return to the initial shift state, as stateful sets (ISO-2022-JP) need at a line's end.
    for (;;) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        size_t rc = ::iconv(descriptor_, nullptr, nullptr, &o, &oLeft);
        int error = rc == static_cast<size_t>(-1) ? errno : 0;
        out.append(buffer, static_cast<size_t>(o - buffer));
        if (error != E2BIG) {
            return;
        }
    }
}
