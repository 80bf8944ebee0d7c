#include "base/quoting.h"

namespace base {
namespace {

std::string escaped(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string quoted(std::string_view text, QuoteStyle style) {
    switch (style) {
        case QuoteStyle::Escaped:
            return escaped(text);
        case QuoteStyle::French:
            return "« " + std::string(text) + " »";
        case QuoteStyle::Plain:
            break;
    }
    return "\"" + std::string(text) + "\"";
}

}  // namespace base
