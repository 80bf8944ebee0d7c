/*
 * Pairs two base::TextCodec objects, strict towards UTF-8 and replacing towards the wire.
 */
#include "gateway/wire_codec.h"

namespace gateway {

// toWire_ takes its name from the constructed fromWire_, so fromWire_ must stay declared first in
// the class.
WireCodec::WireCodec(const std::string& charset)
    : fromWire_(base::TextCodec::Direction::ToUtf8, charset),
      toWire_(base::TextCodec::Direction::FromUtf8, fromWire_.charset()) {}

std::optional<std::string> WireCodec::toInternal(std::string_view wire) {
    std::string text;
    if (!fromWire_.convert(wire, text, base::OnInvalid::Fail).ok()) {
        return std::nullopt;
    }
    return text;
}

std::string WireCodec::toWire(std::string_view text) {
    std::string wire;
    toWire_.convert(text, wire, base::OnInvalid::Replace, "?");
    return wire;
}

}  // namespace gateway
