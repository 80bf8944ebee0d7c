#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/unique_fd.h"

namespace base {

// What TcpSocket throws: the step, the host or port, and the system's reason in one text, and
// the errno value apart from it (0 when the reason is not one: a resolver failure, a time-out,
// a port out of range).
class SocketError : public std::runtime_error {
public:
    SocketError(const std::string& description, std::string reason, int code)
        : std::runtime_error(description), reason_(std::move(reason)), code_(code) {}

    // The reason alone ("Connection refused"), for callers that word the step themselves.
    const std::string& reason() const noexcept { return reason_; }
    int code() const noexcept { return code_; }

private:
    std::string reason_;
    int code_;
};

// TcpSocket owns one TCP socket descriptor: a connection made by connectTo, a listener made by
// listenOn, or a connection that a listener accepted. Resolution and close go through the calls
// of base/socket_calls.h, so that tests can make them fail. Moved between threads but used by
// one thread at a time, except shutdownBoth(), which any thread may call to wake a thread
// blocked on the socket.
class TcpSocket {
public:
    TcpSocket() noexcept = default;
    explicit TcpSocket(int fd) noexcept : fd_(fd) {}

    // Connects to host:port, trying every address that the resolver gives (IPv4 and IPv6) in
    // order, all within one time bound. The connection blocks on reads and writes and sends
    // each write at once (TCP_NODELAY). Throws SocketError: "cannot resolve host "h": why",
    // "cannot connect to h:p: why" (the last address's reason), "cannot connect to h:p: no
    // answer within N ms"; a port outside 1 to 65535 is refused before any attempt. While an
    // attempt waits, whileWaiting (when given) runs every kWaitSlice; it may throw to give the
    // attempt up, and its exception leaves the call.
    static TcpSocket connectTo(const std::string& host, std::int32_t port,
                               std::chrono::milliseconds timeout,
                               const std::function<void()>& whileWaiting = {});
    static constexpr std::chrono::milliseconds kWaitSlice{50};

    // A listening socket on address:port (an empty address: every local address; port 0: the
    // system picks), with SO_REUSEADDR. Throws SocketError "cannot listen on a:p: why".
    static TcpSocket listenOn(const std::string& address, std::uint16_t port, int backlog);

    // Waits up to timeout (negative: without limit) for a connection on this listener; nullopt
    // when none came, when the wait was interrupted, when the peer gave up before it was
    // accepted, or when wakeFd (if not -1) became readable first. Throws SocketError when
    // waiting or accepting fails for another reason.
    std::optional<TcpSocket> acceptFor(std::chrono::milliseconds timeout, int wakeFd = -1) const;

    int fd() const noexcept { return fd_.get(); }
    bool valid() const noexcept { return fd_.valid(); }
    // The local port (0 when it is unknown).
    std::uint16_t localPort() const;
    // The numeric address of the peer ("127.0.0.1"), or an empty text when it is unknown.
    std::string peerAddress() const;
    // The peer as "address:port" ("[::1]:port" for IPv6) for logs; "unknown peer" when it is
    // unknown.
    std::string peerName() const;

    // Bounds every blocking send on this connection: a send that can hand the system nothing
    // for timeout fails with EAGAIN; one that hands over part of its bytes returns that part.
    // Throws SocketError.
    void setSendTimeout(std::chrono::milliseconds timeout) const;
    // Sends each write at once instead of holding a small one back until the peer has
    // acknowledged the one before.
    void setNoDelay() const noexcept;
    // Makes the system end the connection, so that a blocked read or write fails, once the
    // peer has been unreachable for about `after`: keep-alive probes from a third of it on an
    // idle connection, and the same bound on data the peer does not acknowledge. A peer that is
    // only slow to answer, but reachable, is never given up.
    void giveUpUnreachablePeer(std::chrono::seconds after) const noexcept;

    // Ends both directions without closing the descriptor, so that a thread blocked reading
    // or writing wakes up while the descriptor number stays owned.
    void shutdownBoth() const noexcept;
    // Closes the descriptor through the calls of base/socket_calls.h; throws SocketError
    // "cannot close <what>: why" when the system reports a failure. The descriptor is released
    // either way (the system frees it even when close fails), so a second close does nothing.
    void close(const std::string& what);
    // Closes the descriptor, if any, and ignores a failure.
    void reset() noexcept { fd_.reset(); }
    // Gives the descriptor up without closing it, to an owner of another kind.
    int release() noexcept { return fd_.release(); }
    // Ends the sending direction, reads and drops what the peer still sends for up to linger
    // (so that an answer already sent is not lost to a reset), then closes.
    void lingerClose(std::chrono::milliseconds linger) noexcept;

private:
    UniqueFd fd_;
};

}  // namespace base
