#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/iconv_codec.h"

namespace gateway {

// WireCodec is how a session treats the wire's character set. Request text is converted to
// UTF-8, the text of the gateway and of its ODBC calls, and refused when it is not valid in the
// wire's set; answer text is converted back, and what the wire's set cannot hold goes out as
// "?" (one per byte skipped), so that an answer is never lost to its encoding. With a UTF-8
// wire both directions copy the bytes untouched. Its iconv descriptors keep shift state: each
// session thread makes its own codec.
class WireCodec {
public:
    // charset is an iconv name ("SHIFT_JIS", "UTF-8"); empty means the locale's, by the rule of
    // base::localeCharset (a plain ASCII locale counts as UTF-8). Throws std::runtime_error
    // when iconv cannot convert between it and UTF-8.
    explicit WireCodec(const std::string& charset);

    // Wire text to UTF-8; nullopt when the bytes are not valid in the wire's character set.
    std::optional<std::string> toInternal(std::string_view wire);
    // UTF-8 to wire text; a character the wire's set cannot hold becomes "?".
    std::string toWire(std::string_view text);

    const std::string& charset() const { return fromWire_.charset(); }
    bool passThrough() const { return fromWire_.isIdentity(); }

private:
    base::TextCodec fromWire_;
    base::TextCodec toWire_;
};

}  // namespace gateway
