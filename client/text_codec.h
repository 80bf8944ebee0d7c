#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

// TextCodec converts text between UTF-8, the form inside the program, and the character set of
// the wire. It owns one iconv descriptor (none when the wire is UTF-8 itself, where the
// conversion is a copy). A descriptor keeps shift state, so each direction of a connection has
// its own codec; one thread uses it at a time.
//
// Text that cannot be converted is replaced, never refused: a character without a mapping in
// the wire's set goes out as "?", and a byte sequence from the wire that is not valid in its
// set comes in as U+FFFD, one per byte.
class TextCodec {
public:
    enum class Direction { ToWire, FromWire };

    // The character set of the environment's locale (LC_CTYPE), whether or not the program
    // called setlocale. A locale whose set is plain ASCII (the C locale) counts as UTF-8, of
    // which ASCII is a part, so that non-ASCII text is not lost to it.
    static std::string localeCharset();

    // Throws std::runtime_error when iconv does not know the character set.
    TextCodec(Direction direction, const std::string& wireCharset);
    TextCodec(TextCodec&& other) noexcept;
    TextCodec& operator=(TextCodec&& other) noexcept;
    TextCodec(const TextCodec&) = delete;
    TextCodec& operator=(const TextCodec&) = delete;
    ~TextCodec();

    bool isIdentity() const noexcept { return descriptor_ == kNone; }
    // Converts one whole line (or any complete text) and appends it to out.
    void convert(std::string_view text, std::string& out);

private:
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

    Direction direction_;
    iconv_t descriptor_ = kNone;
};
