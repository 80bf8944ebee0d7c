#include "tcp_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "net_error.h"
#include "socket_calls.h"

namespace {

using Clock = std::chrono::steady_clock;

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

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
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        std::string why = rc == EAI_SYSTEM ? systemError(errno) : ::gai_strerror(rc);
        throw NetError(NetError::Kind::Io, "cannot resolve host \"" + host + "\": " + why);
    }
    AddrInfoList addresses(found);

    // One time bound for the whole attempt, so a host with many dead addresses cannot make
    // the wait longer than the caller allowed.
    const auto deadline = Clock::now() + timeout;
    int lastError = ECONNREFUSED;
    for (addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
        TcpSocket socket(
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (!socket.isOpen()) {
            lastError = errno;
            continue;
        }
        int error = 0;
        if (::connect(socket.fd(), a->ai_addr, a->ai_addrlen) < 0) {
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
                   "cannot connect to " + endpoint(host, port) + ": " + systemError(lastError));
}

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            socketCalls().close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

TcpSocket::~TcpSocket() {
    if (fd_ >= 0) {
        socketCalls().close(fd_);
    }
}

void TcpSocket::close(const std::string& what) {
    if (fd_ < 0) {
        return;
    }
    int fd = std::exchange(fd_, -1);
    if (socketCalls().close(fd) < 0) {
        throw NetError(NetError::Kind::Io, "cannot close " + what + ": " + systemError(errno));
    }
}
