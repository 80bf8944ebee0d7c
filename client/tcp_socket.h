#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// TcpSocket owns one connected TCP socket descriptor. It is made by connectTo, which resolves
// the host with getaddrinfo (IPv4 and IPv6) and tries its addresses in order within one time
// bound. Owned by NetWork (or by a probe in progress); used by one thread at a time.
class TcpSocket {
public:
    // Connects to host:port; throws NetError (Kind::Io) saying what failed, on which host and
    // port, and why. A port outside 1 to 65535 is refused before any attempt.
    static TcpSocket connectTo(const std::string& host, std::int32_t port,
                               std::chrono::milliseconds timeout);

    explicit TcpSocket(int fd) noexcept : fd_(fd) {}
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    ~TcpSocket();

    int fd() const noexcept { return fd_; }
    bool isOpen() const noexcept { return fd_ >= 0; }
    // Closes the descriptor; throws NetError (Kind::Io) when the system reports a failure.
    // The descriptor is released either way (the system frees it even when close fails), so
    // a second close does nothing.
    void close(const std::string& what);

private:
    int fd_ = -1;
};
