#include "base/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include "base/errno_text.h"
#include "base/socket_calls.h"

namespace base {

namespace {

using Clock = std::chrono::steady_clock;

std::string endpoint(const std::string& host, std::int64_t port) {
    return host + ":" + std::to_string(port);
}

SocketError systemError(const std::string& step, int code) {
    std::string reason = errnoText(code);
    const std::string description = step + ": " + reason;
    return SocketError(description, std::move(reason), code);
}

constexpr int kDeadlinePassed = -1;

// Waits for a non-blocking connect to finish; returns 0, the errno of the failure, or
// kDeadlinePassed.
int finishConnect(int fd, Clock::time_point deadline, const std::function<void()>& whileWaiting) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return kDeadlinePassed;
        }
        if (whileWaiting) {
            left = std::min(left, TcpSocket::kWaitSlice);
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
            if (whileWaiting) {
                whileWaiting();
            }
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

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};

std::string numericHost(const sockaddr_storage& address, socklen_t length, bool withPort) {
    std::array<char, NI_MAXHOST> host{};
    std::array<char, NI_MAXSERV> service{};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host.data(), host.size(),
                      service.data(), service.size(), NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return {};
    }
    if (!withPort) {
        return host.data();
    }
    return address.ss_family == AF_INET6 ? "[" + std::string(host.data()) + "]:" + service.data()
                                         : std::string(host.data()) + ":" + service.data();
}

}  // namespace

TcpSocket TcpSocket::connectTo(const std::string& host, std::int32_t port,
                               std::chrono::milliseconds timeout,
                               const std::function<void()>& whileWaiting) {
    if (port < 1 || port > 65535) {
        const std::string reason = "port out of range 1 to 65535";
        throw SocketError("cannot connect to " + endpoint(host, port) + ": " + reason, reason, 0);
    }
    std::vector<ResolvedAddress> addresses;
    const int rc = socketCalls().resolve(host, std::to_string(port), addresses);
    if (rc != 0) {
        const int code = rc == EAI_SYSTEM ? errno : 0;
        std::string why = rc == EAI_SYSTEM ? errnoText(code) : ::gai_strerror(rc);
        throw SocketError("cannot resolve host \"" + host + "\": " + why, why, code);
    }

    // One time bound for the whole attempt, so a host with many dead addresses cannot make
    // the wait longer than the caller allowed.
    const auto deadline = Clock::now() + timeout;
    int lastError = ECONNREFUSED;
    for (const ResolvedAddress& a : addresses) {
        TcpSocket socket(
            ::socket(a.family, a.socketType | SOCK_CLOEXEC | SOCK_NONBLOCK, a.protocol));
        if (!socket.valid()) {
            lastError = errno;
            continue;
        }
        int error = 0;
        if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&a.address), a.length) < 0) {
            error =
                errno == EINPROGRESS ? finishConnect(socket.fd(), deadline, whileWaiting) : errno;
        }
        if (error == 0) {
            // Reads wait with poll and writes should block, so the descriptor goes back to
            // blocking mode.
            int flags = ::fcntl(socket.fd(), F_GETFL);
            ::fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK);
            socket.setNoDelay();
            return socket;
        }
        if (error == kDeadlinePassed) {
            const std::string reason =
                "no answer within " + std::to_string(timeout.count()) + " ms";
            throw SocketError("cannot connect to " + endpoint(host, port) + ": " + reason, reason,
                              0);
        }
        lastError = error;
    }
    throw systemError("cannot connect to " + endpoint(host, port), lastError);
}

TcpSocket TcpSocket::listenOn(const std::string& address, std::uint16_t port, int backlog) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string where = "cannot listen on " + endpoint(address, port);
    if (int rc = ::getaddrinfo(address.empty() ? nullptr : address.c_str(),
                               std::to_string(port).c_str(), &hints, &found);
        rc != 0) {
        const std::string reason = ::gai_strerror(rc);
        throw SocketError(where + ": " + reason, reason, 0);
    }
    const std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
    std::string lastReason = "no usable address";
    int lastCode = 0;
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        TcpSocket listener(
            ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol));
        if (!listener.valid()) {
            lastCode = errno;
            lastReason = errnoText(lastCode);
            continue;
        }
        const int on = 1;
        ::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(listener.fd(), entry->ai_addr, entry->ai_addrlen) != 0 ||
            ::listen(listener.fd(), backlog) != 0) {
            lastCode = errno;
            lastReason = errnoText(lastCode);
            continue;
        }
        return listener;
    }
    throw SocketError(where + ": " + lastReason, lastReason, lastCode);
}

std::optional<TcpSocket> TcpSocket::acceptFor(std::chrono::milliseconds timeout, int wakeFd) const {
    std::array<pollfd, 2> entries = {{{fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}}};
    const int ready = ::poll(entries.data(), wakeFd >= 0 ? 2 : 1,
                             timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
    if (ready < 0) {
        if (errno == EINTR) {
            return std::nullopt;
        }
        throw systemError("cannot wait for a connection on port " + std::to_string(localPort()),
                          errno);
    }
    if (ready == 0 || (wakeFd >= 0 && entries[1].revents != 0) ||
        (entries[0].revents & POLLIN) == 0) {
        return std::nullopt;
    }
    const int connection = ::accept4(fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
        // A peer that gave up between poll and accept is not the listener's failure.
        if (errno == ECONNABORTED || errno == EAGAIN || errno == EINTR) {
            return std::nullopt;
        }
        throw systemError("cannot accept a connection on port " + std::to_string(localPort()),
                          errno);
    }
    return TcpSocket(connection);
}

std::uint16_t TcpSocket::localPort() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

std::string TcpSocket::peerAddress() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    return numericHost(address, length, false);
}

std::string TcpSocket::peerName() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return "unknown peer";
    }
    return numericHost(address, length, true);
}

void TcpSocket::setSendTimeout(std::chrono::milliseconds timeout) const {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        throw systemError("cannot bound the sends of a connection", errno);
    }
}

void TcpSocket::setNoDelay() const noexcept {
    const int one = 1;
    ::setsockopt(fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void TcpSocket::giveUpUnreachablePeer(std::chrono::seconds after) const noexcept {
    const int total = static_cast<int>(std::max<std::chrono::seconds::rep>(after.count(), 3));
    const int idle = total / 3;
    const int probes = 3;
    const int interval = std::max(1, (total - idle) / probes);
    const int one = 1;
    const auto userTimeout = static_cast<unsigned>(total) * 1000U;
    ::setsockopt(fd(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd(), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd(), IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

void TcpSocket::shutdownBoth() const noexcept {
    if (fd_.valid()) {
        ::shutdown(fd_.get(), SHUT_RDWR);
    }
}

void TcpSocket::close(const std::string& what) {
    if (!fd_.valid()) {
        return;
    }
    if (socketCalls().close(fd_.release()) < 0) {
        throw systemError("cannot close " + what, errno);
    }
}

void TcpSocket::lingerClose(std::chrono::milliseconds linger) noexcept {
    if (!fd_.valid()) {
        return;
    }
    ::shutdown(fd_.get(), SHUT_WR);
    const auto deadline = Clock::now() + linger;
    std::array<char, 4096> sink{};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{fd_.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        if (::recv(fd_.get(), sink.data(), sink.size(), MSG_DONTWAIT) <= 0) {
            break;
        }
    }
    reset();
}

}  // namespace base
