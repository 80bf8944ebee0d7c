#include "gateway/wire/wire_format.h"

namespace gateway {

void WireFormat::escapeInto(std::string& out, std::string_view text) {
    if (text == kTerminator) {
        out.push_back('\\');
        out.append(text);
        return;
    }
    escapeTextInto(out, text);
}

void WireFormat::escapeTextInto(std::string& out, std::string_view text) {
    while (!text.empty()) {
        // A plain loop: find_first_of looks each byte up in the set with a call of its own,
        // which made this the most costly step of a large answer.
        std::size_t plain = 0;
        while (plain < text.size() && text[plain] != '\\' && text[plain] != '\n' &&
               text[plain] != '\r') {
            ++plain;
        }
        out.append(text.substr(0, plain));
        if (plain == text.size()) {
            return;
        }
        const char c = text[plain];
        out.append(c == '\\' ? "\\\\" : c == '\n' ? "\\n" : "\\r");
        text.remove_prefix(plain + 1);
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
    out.reserve(text.size());
    escapeInto(out, text);
    return out;
}

}  // namespace gateway
