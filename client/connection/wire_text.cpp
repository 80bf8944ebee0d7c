#include "wire_text.h"

namespace sqlclient {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool isUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

void encodeForWire(base::TextCodec& encoder, std::string_view text, std::string& out) {
    for (;;) {
        const std::size_t start = out.size();
        const base::Conversion conversion = encoder.convert(text, out);
        if (conversion.ok()) {
            return;
        }
        // What was converted before the fault may have ended in a shifted state (ISO-2022-JP):
        // converting it again as a whole text ends it in the initial state, where "?" and the
        // rest of the line begin.
        out.resize(start);
        encoder.convert(text.substr(0, conversion.offset), out);
        encoder.convert("?", out);
        // Step over one whole UTF-8 character: its first byte and its continuations.
        std::size_t next = conversion.offset + 1;
        while (next < text.size() && isUtf8Continuation(text[next])) {
            ++next;
        }
        text.remove_prefix(next);
    }
}

void decodeFromWire(base::TextCodec& decoder, std::string_view bytes, std::string& out) {
    decoder.convert(bytes, out, base::OnInvalid::Replace, kReplacementCharacter);
}

}  // namespace sqlclient
