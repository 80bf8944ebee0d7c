/*
 * Wraps the system's socket calls for listeners and connections in a type that owns the
 * descriptor. listenOn() makes a listener, acceptFor() waits on it and hands out each connection
 * as a new Socket, and lingerClose() or close() ends one. Failures to listen, accept or bound the
 * sends throw with the system's reason; the address and port queries return a fallback value
 * instead.
 */
#include "gateway/server/socket.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "base/errno_text.h"

namespace gateway {

namespace {

// The numeric flags keep getnameinfo() from asking a name server, so this does not wait on DNS. A
// failure gives an empty text.
std::string numericHost(const sockaddr_storage& address, socklen_t length, bool withPort) {
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return {};
    }
    if (!withPort) {
        return host;
    }
    return address.ss_family == AF_INET6 ? fmt::format("[{}]:{}", host, service)
                                         : fmt::format("{}:{}", host, service);
}

}  // namespace

void Socket::close() noexcept {
    fd_.reset();
}

void Socket::shutdownBoth() const noexcept {
    if (fd_.valid()) {
        ::shutdown(fd_.get(), SHUT_RDWR);
    }
}

void Socket::setSendTimeout(std::chrono::milliseconds timeout) const {
    timeval limit{};
    // 2500 ms becomes 2 s and 500000 us. A timeout of zero sets both to 0, which the system takes
    // as no limit.
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (setsockopt(fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        throw std::runtime_error(
            fmt::format("cannot bound the sends of a connection: {}", base::errnoText(errno)));
    }
}

void Socket::setNoDelay() const noexcept {
    const int one = 1;
    // The result is ignored: without the option the connection still works, only with small blocks
    // possibly delayed.
    setsockopt(fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void Socket::lingerClose(std::chrono::milliseconds linger) noexcept {
    if (!fd_.valid()) {
        return;
    }
    ::shutdown(fd_.get(), SHUT_WR);
    // One deadline covers the whole loop, so a peer that keeps sending cannot stretch the wait
    // beyond linger.
    const auto deadline = std::chrono::steady_clock::now() + linger;
    std::array<char, 4096> sink{};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{fd_.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        // Zero means the peer has ended its side and a negative result is an error; either way
        // there is nothing more to drain.
        if (::recv(fd_.get(), sink.data(), sink.size(), MSG_DONTWAIT) <= 0) {
            break;
        }
    }
    close();
}

Socket Socket::listenOn(const std::string& address, std::uint16_t port, int backlog) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With a null host, AI_PASSIVE yields the wildcard address, so an empty address listens on all
    // interfaces.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints,
                             &found);
        rc != 0) {
        throw std::runtime_error(
            fmt::format("cannot listen on {}:{}: {}", address, port, gai_strerror(rc)));
    }
    std::string lastError = "no usable address";
    // Takes the first address that can be bound and listened on. A failed candidate's descriptor
    // is closed as listener leaves scope, and only the last failure's reason is reported.
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        Socket listener(
            ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol));
        if (!listener.valid()) {
            lastError = base::errnoText(errno);
            continue;
        }
        int on = 1;
        // Lets a restarted gateway bind its port while old connections still sit in TIME_WAIT.
        setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(listener.fd(), entry->ai_addr, entry->ai_addrlen) != 0 ||
            ::listen(listener.fd(), backlog) != 0) {
            lastError = base::errnoText(errno);
            continue;
        }
        freeaddrinfo(found);
        return listener;
    }
    freeaddrinfo(found);
    throw std::runtime_error(fmt::format("cannot listen on {}:{}: {}", address, port, lastError));
}

std::optional<Socket> Socket::acceptFor(std::chrono::milliseconds timeout, int wakeFd) const {
    pollfd entries[2] = {{fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // Without a wakeFd only the first entry is passed to poll(). Every negative timeout becomes
    // -1, which waits without limit.
    const int ready = ::poll(entries, wakeFd >= 0 ? 2 : 1,
                             timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
    if (ready < 0) {
        if (errno == EINTR) {
            return std::nullopt;
        }
        throw std::runtime_error(fmt::format("cannot wait for a connection on port {}: {}",
                                             localPort(), base::errnoText(errno)));
    }
    // The wake-up wins over a connection that arrived at the same time; that one stays in the
    // listener's queue.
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
        throw std::runtime_error(fmt::format("cannot accept a connection on port {}: {}",
                                             localPort(), base::errnoText(errno)));
    }
    return Socket(connection);
}

// Asks the system for the bound port, so a listener opened on port 0 reports the one it was given.
// Returns 0 on failure.
std::uint16_t Socket::localPort() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

std::string Socket::peerAddress() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    return numericHost(address, length, false);
}

std::string Socket::peerName() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return "unknown peer";
    }
    return numericHost(address, length, true);
}

}  // namespace gateway
