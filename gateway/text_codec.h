#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace gateway {

// TextCodec converts between the wire's character set and UTF-8, the text of the gateway and
// of its ODBC calls. With a UTF-8 wire it passes text through untouched. It owns its two iconv
// descriptors, which are not safe to share: each session thread makes its own codec.
class TextCodec {
public:
    // charset is an iconv name ("SHIFT_JIS", "UTF-8"); empty means the locale's character set.
    // Throws std::runtime_error when iconv knows no such character set.
    explicit TextCodec(const std::string& charset);
    ~TextCodec();
    TextCodec(const TextCodec&) = delete;
    TextCodec& operator=(const TextCodec&) = delete;
    TextCodec(TextCodec&& other) noexcept;
    TextCodec& operator=(TextCodec&& other) noexcept = delete;

    // Wire text to UTF-8; nullopt when the bytes are not valid in the wire's character set.
    std::optional<std::string> toInternal(std::string_view wire);
    // UTF-8 to wire text; a character the wire's set cannot hold becomes "?".
    std::string toWire(std::string_view text);

    const std::string& charset() const { return charset_; }
    bool passThrough() const { return passThrough_; }

    // The locale's character set as iconv names it (nl_langinfo(CODESET)).
    static std::string localeCharset();

private:
    std::string charset_;
    bool passThrough_ = false;
    iconv_t toInternal_ = reinterpret_cast<iconv_t>(-1);
    iconv_t toWire_ = reinterpret_cast<iconv_t>(-1);
};

}  // namespace gateway
