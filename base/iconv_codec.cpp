/*
 * Converts whole texts between UTF-8 and another character set, and checks text leaving UTF-8 by
 * converting the result back. TextCodec either copies or hands the text to Iconv, whose methods
 * all end in convertWith, the loop around iconv. Text leaving UTF-8 is tried whole, then in
 * pieces, then by character, and a failed try is cut off the output before the next one appends.
 * That works because convertWith begins and ends in the initial shift state, so separately
 * converted parts can be joined.
 */
#include "base/iconv_codec.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include "base/charset.h"
#include "base/errno_text.h"

namespace base {
namespace {

constexpr char kUtf8[] = "UTF-8";
// How much of a text that does not read back as a whole is checked at once.
constexpr std::size_t kPiece = 256;

// Room to grow `out` by before iconv is called again.
void makeRoom(std::string& out, std::size_t& used, char*& at, std::size_t& left,
              std::size_t atLeast) {
    // Example: with 100 bytes in `out`, 3 of them left and 16 asked for, 97 are used, the new size
    // is max(200, 113) = 200 and 103 are left. `at` is derived again because resize may move the
    // buffer.
    used = out.size() - left;
    out.resize(std::max(out.size() * 2, used + atLeast));
    at = out.data() + used;
    left = out.size() - used;
}

// Converts the whole of `input` with `descriptor` from its initial shift state,
// appending to `out` and ending in the initial state again.
Conversion convertWith(iconv_t descriptor, std::string_view input, std::string& out,
                       OnInvalid onInvalid, std::string_view replacement) {
    Conversion result;
    ::iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
    const std::size_t start = out.size();
    // A first guess, not a limit: 10 input bytes get 10 + 5 + 16 = 31 bytes of room, and E2BIG
    // enlarges it. The unused tail is cut off on every return.
    out.resize(start + input.size() + input.size() / 2 + 16);
    char* at = out.data() + start;
    std::size_t left = out.size() - start;
    std::size_t used = 0;
    // iconv's input is not const in its signature, but is only read.
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    while (inLeft > 0) {
        if (::iconv(descriptor, &in, &inLeft, &at, &left) != static_cast<std::size_t>(-1)) {
            continue;
        }
        const int error = errno;
        if (error == E2BIG) {
            // iconv has already moved `in` and `at` past what it converted, so the next call
            // resumes there and nothing is written twice.
            makeRoom(out, used, at, left, 16);
            continue;
        }
        // EILSEQ: a byte that starts no character, or a character without a
        // mapping; EINVAL: a character cut short by the end of the input.
        if (onInvalid == OnInvalid::Fail) {
            result.errorNumber = error;
            result.offset = static_cast<std::size_t>(in - input.data());
            out.resize(out.size() - left);
            return result;
        }
        // Only one byte is skipped, so conversion can pick up again at the very next one. The
        // replacement is copied as it stands, without passing through iconv.
        ++in;
        --inLeft;
        ++result.replaced;
        if (left < replacement.size()) {
            makeRoom(out, used, at, left, replacement.size());
        }
        for (const char c : replacement) {
            *at++ = c;
        }
        left -= replacement.size();
    }
    // A stateful set (ISO-2022-JP) ends with a return to its initial state.
    while (::iconv(descriptor, nullptr, nullptr, &at, &left) == static_cast<std::size_t>(-1) &&
           errno == E2BIG) {
        makeRoom(out, used, at, left, 16);
    }
    out.resize(out.size() - left);
    return result;
}

// How many bytes the UTF-8 character starting with `lead` claims.
std::size_t utf8Length(unsigned char lead) noexcept {
    // A continuation byte (0x80 to 0xBF) counts as a character of length 1. Nothing is validated
    // here: iconv refuses malformed bytes when convertEach passes them on.
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    if (lead >= 0xC0) {
        return 2;
    }
    return 1;
}

}  // namespace

Iconv::Iconv(const std::string& toCharset, const std::string& fromCharset)
    : descriptor_(::iconv_open(toCharset.c_str(), fromCharset.c_str())) {
    if (!valid()) {
        errorNumber_ = errno;
        return;
    }
    if (isUtf8Charset(toCharset) && !isUtf8Charset(fromCharset)) {
        // `back` runs from UTF-8 to the set, so its constructor takes the other branch and the
        // nesting ends after one level. If it cannot be opened, the table stays empty and this
        // conversion still works.
        Iconv back(fromCharset, toCharset);
        for (int byte = 1; byte < 0x80 && back.valid(); ++byte) {
            const char ascii = static_cast<char>(byte);
            std::string read;
            std::string written;
            // A byte enters the table only if it reads as a character outside ASCII and that
            // character is written as the same byte again. convertWith is called directly because
            // back.convert would refuse such a character.
            if (convertWith(descriptor_, std::string_view(&ascii, 1), read, OnInvalid::Fail, {})
                    .ok() &&
                !read.empty() && static_cast<unsigned char>(read[0]) >= 0x80 &&
                convertWith(back.get(), read, written, OnInvalid::Fail, {}).ok() &&
                written == std::string_view(&ascii, 1)) {
                readAsAscii_.emplace_back(std::move(read), ascii);
            }
        }
        return;
    }
    if (!isUtf8Charset(fromCharset) || isUtf8Charset(toCharset)) {
        return;
    }
    readBack_ = ::iconv_open(kUtf8, toCharset.c_str());
    if (readBack_ == none()) {
        // errno is saved before close(), whose library calls may change it. Closing the first
        // descriptor too makes valid() false, so no conversion runs without its check.
        errorNumber_ = errno;
        close();
        return;
    }
    for (int byte = 1; byte < 0x80; ++byte) {
        const char ascii = static_cast<char>(byte);
        std::string read;
        if (convertWith(readBack_, std::string_view(&ascii, 1), read, OnInvalid::Fail, {}).ok() &&
            !read.empty() && static_cast<unsigned char>(read[0]) >= 0x80) {
            asciiLookalikes_.push_back(std::move(read));
        }
    }
}

Iconv::~Iconv() noexcept {
    close();
}

void Iconv::close() noexcept {
    if (valid()) {
        ::iconv_close(descriptor_);
        descriptor_ = none();
    }
    if (readBack_ != none()) {
        ::iconv_close(readBack_);
        readBack_ = none();
    }
}

// The source is left with none() in both descriptors, so its destructor closes nothing. scratch_
// is not moved, since it holds nothing needed between calls.
Iconv::Iconv(Iconv&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, none())),
      errorNumber_(other.errorNumber_),
      readBack_(std::exchange(other.readBack_, none())),
      asciiLookalikes_(std::move(other.asciiLookalikes_)),
      readAsAscii_(std::move(other.readAsAscii_)) {}

Iconv& Iconv::operator=(Iconv&& other) noexcept {
    if (this != &other) {
        close();
        descriptor_ = std::exchange(other.descriptor_, none());
        errorNumber_ = other.errorNumber_;
        readBack_ = std::exchange(other.readBack_, none());
        asciiLookalikes_ = std::move(other.asciiLookalikes_);
        readAsAscii_ = std::move(other.readAsAscii_);
    }
    return *this;
}

bool Iconv::readsBack(std::string_view bytes, std::string_view text) {
    // convertWith appends, so text from an earlier check must go first.
    scratch_.clear();
    return convertWith(readBack_, bytes, scratch_, OnInvalid::Fail, {}).ok() && scratch_ == text;
}

Conversion Iconv::convert(std::string_view input, std::string& out, OnInvalid onInvalid,
                          std::string_view replacement) {
    if (!valid()) {
        Conversion result;
        result.errorNumber = errorNumber_;
        return result;
    }
    if (readBack_ == none()) {
        const std::size_t start = out.size();
        const Conversion result = convertWith(descriptor_, input, out, onInvalid, replacement);
        // The search begins at `start`, leaving text that was already in `out` alone. For
        // Shift_JIS the two bytes C2 A5 shrink to the one byte 5C. An error offset counts input
        // bytes, so it stays right.
        for (const auto& [character, ascii] : readAsAscii_) {
            for (std::size_t at = out.find(character, start); at != std::string::npos;
                 at = out.find(character, at + 1)) {
                out.replace(at, character.size(), 1, ascii);
            }
        }
        return result;
    }
    // The whole text at once, then a check that it reads back as it was; when
    // it does not, the same in pieces, and one character at a time only in the
    // pieces that do not.
    const std::size_t start = out.size();
    if (convertChecked(input, out)) {
        return {};
    }
    out.resize(start);
    Conversion result;
    std::size_t at = 0;
    while (at < input.size()) {
        std::size_t end = std::min(at + kPiece, input.size());
        // Moves the end past continuation bytes so that no character is split: a three-byte
        // character starting at offset 255 moves it from 256 to 258.
        while (end < input.size() && (static_cast<unsigned char>(input[end]) & 0xC0U) == 0x80U) {
            ++end;
        }
        const std::string_view piece = input.substr(at, end - at);
        const std::size_t mark = out.size();
        if (!convertChecked(piece, out)) {
            out.resize(mark);
            const Conversion each = convertEach(piece, out, onInvalid, replacement);
            result.replaced += each.replaced;
            if (!each.ok()) {
                result.errorNumber = each.errorNumber;
                // convertEach counts from the start of its piece: a fault at 10 in the piece
                // starting at 256 is reported as 266.
                result.offset = at + each.offset;
                return result;
            }
        }
        at = end;
    }
    return result;
}

// On false, `out` may hold rejected bytes, which the caller must cut off. The lookalike search is
// needed besides reading back: in Shift_JIS a yen sign written as 0x5C reads back as a yen sign,
// yet is one ASCII byte.
bool Iconv::convertChecked(std::string_view input, std::string& out) {
    const std::size_t start = out.size();
    return convertWith(descriptor_, input, out, OnInvalid::Fail, {}).ok() &&
           std::none_of(
               asciiLookalikes_.begin(), asciiLookalikes_.end(),
               [&](const std::string& c) { return input.find(c) != std::string_view::npos; }) &&
           readsBack(std::string_view(out).substr(start), input);
}

Conversion Iconv::convertEach(std::string_view input, std::string& out, OnInvalid onInvalid,
                              std::string_view replacement) {
    Conversion result;
    std::size_t at = 0;
    while (at < input.size()) {
        const auto lead = static_cast<unsigned char>(input[at]);
        const std::string_view character =
            input.substr(at, std::min(utf8Length(lead), input.size() - at));
        const std::size_t mark = out.size();
        // Fail is used whatever `onInvalid` says, because replacing is done below, where
        // characters that iconv accepts but the checks reject are handled too.
        Conversion one = convertWith(descriptor_, character, out, OnInvalid::Fail, {});
        if (one.ok()) {
            const std::string_view written = std::string_view(out).substr(mark);
            const bool oneAsciiByte =
                written.size() == 1 && static_cast<unsigned char>(written[0]) < 0x80;
            bool kept = false;
            if (lead < 0x80) {
                // Its own byte, read as some character by the set.
                scratch_.clear();
                // Equality with the original is not asked for here: the backslash is kept if it is
                // written as 0x5C, even where the set reads that byte as the yen sign.
                kept = written == character &&
                       convertWith(readBack_, written, scratch_, OnInvalid::Fail, {}).ok() &&
                       !scratch_.empty();
            } else {
                kept = !oneAsciiByte && readsBack(written, character);
            }
            if (kept) {
                at += character.size();
                continue;
            }
            // iconv reported no error for this character, so without this Fail would return a
            // result that looks like success.
            one.errorNumber = EILSEQ;
        }
        out.resize(mark);
        if (onInvalid == OnInvalid::Fail) {
            result.errorNumber = one.errorNumber;
            result.offset = at;
            return result;
        }
        // As iconv's own faults: one byte skipped, and the bytes after it
        // (the rest of a character) are faults of their own.
        ++at;
        // A rejected yen sign, C2 A5, therefore counts as 2 and leaves two replacements: A5 is
        // then tried alone and refused by iconv.
        ++result.replaced;
        out.append(replacement);
    }
    return result;
}

// charset_ is declared before identity_ and so is set first, which lets the UTF-8 test see the
// locale's set when `charset` is empty.
TextCodec::TextCodec(Direction direction, const std::string& charset)
    : charset_(charset.empty() ? localeCharset() : charset), identity_(isUtf8Charset(charset_)) {
    if (identity_) {
        return;
    }
    const std::string from = direction == Direction::FromUtf8 ? kUtf8 : charset_;
    const std::string to = direction == Direction::FromUtf8 ? charset_ : kUtf8;
    iconv_ = Iconv(to, from);
    if (!iconv_.valid()) {
        throw std::runtime_error("cannot convert text from " + from + " to " + to + ": " +
                                 errnoText(iconv_.errorNumber()));
    }
}

Conversion TextCodec::convert(std::string_view input, std::string& out, OnInvalid onInvalid,
                              std::string_view replacement) {
    // iconv_ has no descriptor in this case, so the copy must come first. The bytes are not
    // examined, and `onInvalid` and `replacement` play no part.
    if (isIdentity()) {
        out.append(input);
        return {};
    }
    return iconv_.convert(input, out, onInvalid, replacement);
}

}  // namespace base
