/*
 * Opens an iconv descriptor, passes it on by move and closes it exactly once, with iconv's own
 * failure value marking an object that holds none.
 */
#include "platform/iconv_descriptor.h"

#include <cerrno>
#include <utility>

namespace platform {

IconvDescriptor::IconvDescriptor(const std::string& toCharset, const std::string& fromCharset)
    : descriptor_(::iconv_open(toCharset.c_str(), fromCharset.c_str())) {
    if (!valid()) {
        // Saved at once, since later library calls may change errno.
        errorNumber_ = errno;
    }
}

IconvDescriptor::~IconvDescriptor() {
    if (valid()) {
        ::iconv_close(descriptor_);
    }
}

// The source becomes invalid, so its destructor closes nothing.
IconvDescriptor::IconvDescriptor(IconvDescriptor&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, invalid())), errorNumber_(other.errorNumber_) {}

IconvDescriptor& IconvDescriptor::operator=(IconvDescriptor&& other) noexcept {
    if (this != &other) {
        if (valid()) {
            ::iconv_close(descriptor_);
        }
        descriptor_ = std::exchange(other.descriptor_, invalid());
        errorNumber_ = other.errorNumber_;
    }
    return *this;
}

}  // namespace platform
