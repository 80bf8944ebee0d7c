/*
 * Closes the held descriptor on destruction or replacement; release() hands it over and leaves -1,
 * which marks an empty object.
 */
#include "platform/file_descriptor.h"

#include <unistd.h>

namespace platform {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Self-assignment would otherwise close the descriptor it keeps.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

int FileDescriptor::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

}  // namespace platform
