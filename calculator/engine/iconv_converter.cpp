/*
 * Converts whole strings between two character sets through an iconv descriptor that the object
 * owns from constructor to destructor. A move hands the descriptor over and leaves a sentinel
 * behind, so one close happens per open. convert() resets the descriptor, feeds it the input
 * through a scratch buffer until it is consumed, then flushes; errors become exceptions that carry
 * the stored charset names.
 */
#include "iconv_converter.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace engine {

namespace {
// iconv_open reports failure with this value, and the class reuses it for "owns nothing", so one
// comparison covers both a failed open and a moved-from object.
const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);
}

IconvConverter::IconvConverter(const std::string& toCharset, const std::string& fromCharset)
    : descriptor_(iconv_open(toCharset.c_str(), fromCharset.c_str())),
      toCharset_(toCharset),
      fromCharset_(fromCharset) {
    if (descriptor_ == kNoDescriptor) {
        throw std::runtime_error("conversion de " + fromCharset + " en " + toCharset +
                                 " impossible : " + std::strerror(errno));
    }
}

IconvConverter::~IconvConverter() noexcept {
    if (descriptor_ != kNoDescriptor) {
        iconv_close(descriptor_);
    }
}

// The source keeps the sentinel, so its destructor skips iconv_close and the descriptor is not
// closed twice.
IconvConverter::IconvConverter(IconvConverter&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, kNoDescriptor)),
      toCharset_(std::move(other.toCharset_)),
      fromCharset_(std::move(other.fromCharset_)) {}

IconvConverter& IconvConverter::operator=(IconvConverter&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before it is overwritten, otherwise it would leak.
        if (descriptor_ != kNoDescriptor) {
            iconv_close(descriptor_);
        }
        descriptor_ = std::exchange(other.descriptor_, kNoDescriptor);
        toCharset_ = std::move(other.toCharset_);
        fromCharset_ = std::move(other.fromCharset_);
    }
    return *this;
}

std::string IconvConverter::convert(const std::string& input) {
    // Start from the initial shift state, whatever an earlier failed call left.
    iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);

    std::string output;
    // The extra 16 bytes keep the buffer non-empty for empty input: 3 bytes of input give 28 bytes
    // of room, none give 16. The size is only a guess, as E2BIG below handles longer output.
    std::string buffer(input.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    bool flushing = false;
    for (;;) {
        char* out = buffer.data();
        size_t outLeft = buffer.size();
        // The final call with no input writes any closing shift sequence.
        size_t result = flushing ? iconv(descriptor_, nullptr, nullptr, &out, &outLeft)
                                 : iconv(descriptor_, &in, &inLeft, &out, &outLeft);
        // Saved at once, because the append below may allocate and change errno.
        int error = errno;
        output.append(buffer.data(), buffer.size() - outLeft);
        if (result != static_cast<size_t>(-1)) {
            if (flushing) {
                return output;
            }
            flushing = true;
            continue;
        }
        // A full buffer is no failure: iconv has advanced `in` and `inLeft`, and the bytes written
        // are already in `output`, so the next round resumes there with an empty buffer.
        if (error == E2BIG) {
            continue;
        }
        // iconv stops at the start of the offending sequence, so with 10 bytes of input and 4 left
        // the reported offset is 6.
        const size_t offset = input.size() - inLeft;
        const char* reason = error == EILSEQ   ? "séquence invalide ou non représentable"
                             : error == EINVAL ? "séquence incomplète en fin de texte"
                                               : std::strerror(error);
        throw std::runtime_error("conversion de " + fromCharset_ + " en " + toCharset_ +
                                 " impossible à l'octet " + std::to_string(offset) + " : " +
                                 reason);
    }
}

}  // namespace engine
