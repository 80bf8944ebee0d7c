#pragma once

#include <utility>

namespace engine {

// Owns one open file descriptor and closes it when it goes away. Used by one
// thread at a time. close() is for writers, who must learn whether the last
// data reached the file; the destructor closes silently.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;

    int get() const noexcept { return fd_; }
    bool isOpen() const noexcept { return fd_ >= 0; }

    // Closes now; returns 0, or the errno value of a failed close.
    int close() noexcept;

private:
    int fd_ = -1;
};

}  // namespace engine
