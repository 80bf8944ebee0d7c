#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/unique_fd.h"

// TcpSocket owns one connected TCP socket descriptor. It is made by connectTo, which resolves
// the host (IPv4 and IPv6, through the resolver of socket_calls.h) and tries its addresses in
// order within one time bound. Owned by NetWork (or by a probe in progress); used by one thread
// at a time.
class TcpSocket {
public:
    // Connects to host:port; throws NetError (Kind::Io) saying what failed, on which host and
    // port, and why. A port outside 1 to 65535 is refused before any attempt.
    static TcpSocket connectTo(const std::string& host, std::int32_t port,
                               std::chrono::milliseconds timeout);

    explicit TcpSocket(int fd) noexcept : fd_(fd) {}

    int fd() const noexcept { return fd_.get(); }
    bool isOpen() const noexcept { return fd_.valid(); }
    // Closes the descriptor; throws NetError (Kind::Io) when the system reports a failure.
    // The descriptor is released either way (the system frees it even when close fails), so
    // a second close does nothing.
    void close(const std::string& what);

private:
    base::UniqueFd fd_;
};
