#include "file_descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace engine {

FileDescriptor::~FileDescriptor() noexcept {
    close();
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

int FileDescriptor::close() noexcept {
    if (fd_ < 0) {
        return 0;
    }
    // On Linux the descriptor is gone even when close fails, so never retry.
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
}

}  // namespace engine
