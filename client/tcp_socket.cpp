#include "tcp_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "base/errno_text.h"
#include "net_error.h"
#include "socket_calls.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string endpoint(const std::string& host, std::int32_t port) {
    return host + ":" + std::to_string(port);
}

constexpr int kDeadlinePassed = -1;

// Waits for a non-blocking connect to finish; returns 0, the errno of the failure, or
// kDeadlinePassed.
int finishConnect(int fd, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return kDeadlinePassed;
        }
        pollfd p{fd, POLLOUT, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return errno;
        }
        if (ready == 0) {
            continue;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) {
            return errno;
        }
        return error;
    }
}

}  // namespace

TcpSocket TcpSocket::connectTo(const std::string& host, std::int32_t port,
                               std::chrono::milliseconds timeout) {
    if (port < 1 || port > 65535) {
        throw NetError(NetError::Kind::Io, "cannot connect to " + endpoint(host, port) +
                                               ": port out of range 1 to 65535");
    }
    std::vector<ResolvedAddress> addresses;
    const int rc = socketCalls().resolve(host, std::to_string(port), addresses);
    if (rc != 0) {
        const std::string why = rc == EAI_SYSTEM ? base::errnoText(errno) : ::gai_strerror(rc);
        throw NetError(NetError::Kind::Io, "cannot resolve host \"" + host + "\": " + why);
    }

    // One time bound for the whole attempt, so a host with many dead addresses cannot make
    // the wait longer than the caller allowed.
    const auto deadline = Clock::now() + timeout;
    int lastError = ECONNREFUSED;
    for (const ResolvedAddress& a : addresses) {
        TcpSocket socket(
            ::socket(a.family, a.socketType | SOCK_CLOEXEC | SOCK_NONBLOCK, a.protocol));
        if (!socket.isOpen()) {
            lastError = errno;
            continue;
        }
        int error = 0;
        if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&a.address), a.length) < 0) {
            error = errno == EINPROGRESS ? finishConnect(socket.fd(), deadline) : errno;
        }
        if (error == 0) {
            // Reads wait with poll and writes should block, so the descriptor goes back to
            // blocking mode. Each request line is sent at once, so Nagle's delay only hurts.
            int flags = ::fcntl(socket.fd(), F_GETFL);
            ::fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK);
            int one = 1;
            ::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return socket;
        }
        if (error == kDeadlinePassed) {
            throw NetError(NetError::Kind::Io, "cannot connect to " + endpoint(host, port) +
                                                   ": no answer within " +
                                                   std::to_string(timeout.count()) + " ms");
        }
        lastError = error;
    }
    throw NetError(NetError::Kind::Io,
                   "cannot connect to " + endpoint(host, port) + ": " + base::errnoText(lastError));
}

void TcpSocket::close(const std::string& what) {
    if (!fd_.valid()) {
        return;
    }
    // Through the seam, so that tests can make the close fail.
    if (socketCalls().close(fd_.release()) < 0) {
        throw NetError(NetError::Kind::Io, "cannot close " + what + ": " + base::errnoText(errno));
    }
}
