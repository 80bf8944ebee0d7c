#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/iconv_codec.h"

namespace gateway {

// WireCodec is how a session treats the wire's character set. Request text is converted to
// UTF-8, the text of the gateway and of its ODBC calls, and refused when it is not valid in the
// wire's set; answer text is converted back, and what the wire's set cannot hold goes out as
// "?" (one per byte skipped), so that an answer is never lost to its encoding. A UTF-8 wire
// keeps to the same rules: requests must be valid UTF-8 (no overlong forms, surrogates, stray
// or missing continuation bytes, nothing above U+10FFFF), and the bytes of an answer that are
// not (text a database holds as it was given) go out as "?", one per byte; valid text passes
// untouched. Its iconv descriptors keep shift state: each session thread makes its own codec.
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
    // True when text goes on the wire as it is: the wire is UTF-8 and text is valid UTF-8.
    bool passesAsItIs(std::string_view text) const;

    const std::string& charset() const { return fromWire_.charset(); }
    bool passThrough() const { return fromWire_.isIdentity(); }

    // Whether text is well-formed UTF-8 in the strict sense of RFC 3629.
    static bool isValidUtf8(std::string_view text);
    // How much of text ends in whole UTF-8 characters: all of it but a last sequence that
    // its lead byte says is cut short, so that text split anywhere converts piece by piece.
    static std::size_t wholeCharacters(std::string_view text);

private:
    base::TextCodec fromWire_;
    base::TextCodec toWire_;
};

}  // namespace gateway
