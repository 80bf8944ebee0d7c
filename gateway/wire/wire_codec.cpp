#include "gateway/wire/wire_codec.h"

#include <cstdint>
#include <cstring>

namespace gateway {

namespace {

// The length of the well-formed UTF-8 character at text[at], or 0 when the bytes there are
// none (RFC 3629: the shortest form only, no surrogates, nothing above U+10FFFF).
std::size_t characterAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0FU;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07U;
    } else {
        // A continuation byte without a lead, a lead of an overlong two-byte form (C0, C1) or
        // one beyond U+10FFFF (F5 to FF).
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t next = 1; next < length; ++next) {
        const auto byte = static_cast<unsigned char>(text[at + next]);
        if ((byte & 0xC0U) != 0x80U) {
            return 0;
        }
        code = (code << 6U) | (byte & 0x3FU);
    }
    if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) {
        return 0;
    }
    if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) {
        return 0;
    }
    return length;
}

// How many bytes from at are ASCII, eight at a time while they are.
std::size_t asciiRun(std::string_view text, std::size_t at) {
    const std::size_t start = at;
    while (text.size() - at >= 8) {
        std::uint64_t eight = 0;
        std::memcpy(&eight, text.data() + at, sizeof eight);
        if ((eight & 0x8080808080808080ULL) != 0) {
            break;
        }
        at += 8;
    }
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) {
        ++at;
    }
    return at - start;
}

// text with every byte that is not part of a well-formed character replaced by "?".
std::string withInvalidReplaced(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t ascii = asciiRun(text, at);
        out.append(text.substr(at, ascii));
        at += ascii;
        if (at == text.size()) {
            break;
        }
        const std::size_t length = characterAt(text, at);
        if (length == 0) {
            out.push_back('?');
            ++at;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

}  // namespace

bool WireCodec::isValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        at += asciiRun(text, at);
        if (at == text.size()) {
            break;
        }
        const std::size_t length = characterAt(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::size_t WireCodec::wholeCharacters(std::string_view text) {
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if (byte < 0x80) {
            return text.size();
        }
        if ((byte & 0xC0U) == 0xC0U) {
            const std::size_t claimed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            return claimed > back ? text.size() - back : text.size();
        }
    }
    return text.size();
}

WireCodec::WireCodec(const std::string& charset)
    : fromWire_(base::TextCodec::Direction::ToUtf8, charset),
      toWire_(base::TextCodec::Direction::FromUtf8, fromWire_.charset()) {}

std::optional<std::string> WireCodec::toInternal(std::string_view wire) {
    if (passThrough()) {
        // iconv would copy the bytes of a UTF-8 wire without looking at them.
        if (!isValidUtf8(wire)) {
            return std::nullopt;
        }
        return std::string(wire);
    }
    std::string text;
    if (!fromWire_.convert(wire, text, base::OnInvalid::Fail).ok()) {
        return std::nullopt;
    }
    return text;
}

bool WireCodec::passesAsItIs(std::string_view text) const {
    return passThrough() && isValidUtf8(text);
}

std::string WireCodec::toWire(std::string_view text) {
    if (passThrough()) {
        return withInvalidReplaced(text);
    }
    std::string wire;
    toWire_.convert(text, wire, base::OnInvalid::Replace, "?");
    return wire;
}

}  // namespace gateway
