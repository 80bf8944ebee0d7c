#pragma once

// Character-set conversion through iconv.
//
// Iconv owns one iconv descriptor and converts whole texts with it; TextCodec
// is the usual pair on top of it, UTF-8 (the text inside the programs) to or
// from another character set, a copy when that set is UTF-8 itself. A
// descriptor keeps shift state: one thread at a time, and each direction of a
// stream has its own.
//
// From UTF-8 to another set, a character is written only when its bytes read
// back as that same character, and a character outside ASCII is never written
// as one ASCII byte: CP932 writes the yen sign as the backslash and the
// overline as the tilde, EUC-JP too, and Shift_JIS reads its backslash byte as
// the yen sign, so a yen sign before an "n" would leave as the escape "\n"
// and a path with a yen sign would name another file. Such a character has no mapping (Fail stops
// at it, Replace replaces it). An ASCII character is written as its own byte
// whenever the set reads that byte as a character: the escapes, quotes and
// separators that text travels in are read byte by byte. The other way, an
// ASCII byte reads as its ASCII character: Shift_JIS's 0x5C is the backslash.

#include <iconv.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

enum class OnInvalid {
    // Stop at the first byte that cannot be converted.
    Fail,
    // Skip that byte and put the replacement text in its place.
    Replace,
};

struct Conversion {
    int errorNumber = 0;       // 0, or EILSEQ / EINVAL when Fail stopped the conversion
    std::size_t offset = 0;    // with an error: the input offset it stopped at
    std::size_t replaced = 0;  // how many input bytes Replace skipped
    bool ok() const noexcept { return errorNumber == 0; }
};

class Iconv {
public:
    // No descriptor: valid() is false.
    Iconv() noexcept = default;
    // Opens a conversion from `fromCharset` to `toCharset`; when iconv
    // cannot, valid() is false and errorNumber() says why.
    Iconv(const std::string& toCharset, const std::string& fromCharset);
    ~Iconv() noexcept;
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    Iconv(Iconv&& other) noexcept;
    Iconv& operator=(Iconv&& other) noexcept;

    bool valid() const noexcept { return descriptor_ != none(); }
    int errorNumber() const noexcept { return errorNumber_; }
    iconv_t get() const noexcept { return descriptor_; }

    // Converts the whole of `input` from the initial shift state and appends
    // it to `out`, ending with the return to the initial shift state. Input
    // that is invalid in the source set, has no mapping in the target set or
    // is cut off at the end is handled as `onInvalid` says; with Fail, `out`
    // keeps what was converted before the fault. `replacement` is in the
    // target set.
    Conversion convert(std::string_view input, std::string& out,
                       OnInvalid onInvalid = OnInvalid::Fail, std::string_view replacement = {});

private:
    // iconv_open's own failure value.
    static iconv_t none() noexcept {
        return reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
    }

    void close() noexcept;
    // Whether `bytes`, written from `text`, read back as `text` exactly.
    bool readsBack(std::string_view bytes, std::string_view text);
    // Converts `input` from and back to the initial state and appends it to
    // `out` when it converts without a fault and reads back as it was.
    bool convertChecked(std::string_view input, std::string& out);
    // One character at a time, each from and back to the initial state.
    Conversion convertEach(std::string_view input, std::string& out, OnInvalid onInvalid,
                           std::string_view replacement);

    iconv_t descriptor_ = none();
    int errorNumber_ = 0;
    // From UTF-8 to another set: the way back, to check what was written.
    iconv_t readBack_ = none();
    // The characters outside ASCII that the set reads for an ASCII byte.
    std::vector<std::string> asciiLookalikes_;
    // To UTF-8 from another set: the characters it reads for an ASCII byte
    // (Shift_JIS reads 0x5C as the yen sign), each read as that byte instead.
    std::vector<std::pair<std::string, char>> readAsAscii_;
    std::string scratch_;
};

class TextCodec {
public:
    enum class Direction { FromUtf8, ToUtf8 };

    // `charset` is an iconv name; empty means the locale's (localeCharset).
    // Throws std::runtime_error naming both sets and the reason when iconv
    // cannot convert between them.
    TextCodec(Direction direction, const std::string& charset = {});

    const std::string& charset() const noexcept { return charset_; }
    // The other set is UTF-8 too: convert copies.
    bool isIdentity() const noexcept { return identity_; }

    Conversion convert(std::string_view input, std::string& out,
                       OnInvalid onInvalid = OnInvalid::Fail, std::string_view replacement = {});

private:
    std::string charset_;
    bool identity_ = false;
    Iconv iconv_;
};

}  // namespace base
