#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/unique_fd.h"

namespace gateway {

// Socket owns one TCP socket descriptor of the gateway: a listener or a connection. It is
// moved between threads but used by one thread at a time, except shutdownBoth(), which any
// thread may call to wake a thread blocked on the socket.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) noexcept : fd_(fd) {}

    // A listening socket on address:port (port 0: the system picks). Throws
    // std::runtime_error naming the address and the system's reason.
    static Socket listenOn(const std::string& address, std::uint16_t port, int backlog);

    // Waits up to timeout (negative: without limit) for a connection on this listener; nullopt
    // when none came or when wakeFd (if not -1) became readable first. Throws
    // std::runtime_error when accepting fails for another reason.
    std::optional<Socket> acceptFor(std::chrono::milliseconds timeout, int wakeFd = -1) const;

    int fd() const { return fd_.get(); }
    bool valid() const { return fd_.valid(); }
    std::uint16_t localPort() const;
    // The numeric address of the peer ("127.0.0.1"), or an empty text when it is unknown.
    std::string peerAddress() const;
    // The peer as "address:port" for logs.
    std::string peerName() const;

    // Ends both directions without closing the descriptor, so that a thread blocked reading
    // or writing wakes up while the descriptor number stays owned.
    void shutdownBoth() const noexcept;
    void close() noexcept;

    // Bounds every blocking send on this connection: a send that can hand the system nothing
    // for timeout fails with EAGAIN; one that hands over part of its bytes returns that part.
    void setSendTimeout(std::chrono::milliseconds timeout) const;
    // Sends each flushed block at once instead of holding a small one back until the peer
    // has acknowledged the one before (the answers are whole blocks already).
    void setNoDelay() const noexcept;
    // Ends the sending direction, reads and drops what the peer still sends for up to linger
    // (so that an answer already sent is not lost to a reset), then closes.
    void lingerClose(std::chrono::milliseconds linger) noexcept;

private:
    base::UniqueFd fd_;
};

}  // namespace gateway
