#pragma once

// Owns one POSIX file descriptor and closes it when it goes; -1 means none.
// Any thread, one at a time.

#include <cstdint>
#include <span>
#include <utility>

namespace base {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() noexcept { reset(); }

    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held (silently) and takes `fd` instead.
    void reset(int fd = -1) noexcept;
    // Closes now, for writers who must learn whether the last data reached the
    // file; returns 0, or the errno of a failed close. The descriptor is gone
    // either way.
    int close() noexcept;

private:
    int fd_ = -1;
};

// Writes all of `data` to `fd`, going on after short writes and interruptions;
// false, with errno set, when a write fails.
bool writeAll(int fd, std::span<const std::uint8_t> data) noexcept;

}  // namespace base
