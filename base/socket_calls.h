#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace base {

// One address that name resolution gave for a host: what socket() and connect() need.
struct ResolvedAddress {
    int family = 0;
    int socketType = 0;
    int protocol = 0;
    sockaddr_storage address{};
    socklen_t length = 0;
};

// SocketCalls is the one place through which TcpSocket resolves host names and closes its
// sockets, and through which the readers and writers of a connection receive and send, so that
// tests can make those calls fail, deliver data in small pieces or answer with addresses of
// their choice. The process holds one table; it starts with the system's calls. Only tests
// replace it, through ScopedSocketCalls, and only while no other thread uses a socket that goes
// through it.
struct SocketCalls {
    // The stream addresses of host for the port named by service, in the order to try them
    // (getaddrinfo with AF_UNSPEC and AI_ADDRCONFIG). Returns 0 or getaddrinfo's error code
    // (with EAI_SYSTEM, errno says why).
    std::function<int(const std::string& host, const std::string& service,
                      std::vector<ResolvedAddress>& addresses)>
        resolve;
    std::function<ssize_t(int fd, void* buffer, size_t length, int flags)> recv;
    std::function<ssize_t(int fd, const void* buffer, size_t length, int flags)> send;
    std::function<int(int fd)> close;

    // The system's own calls.
    static SocketCalls system();
};

// The table in use.
const SocketCalls& socketCalls();

// Replaces the table for its lifetime and puts the previous one back on destruction.
class ScopedSocketCalls {
public:
    explicit ScopedSocketCalls(SocketCalls calls);
    ~ScopedSocketCalls();
    ScopedSocketCalls(const ScopedSocketCalls&) = delete;
    ScopedSocketCalls& operator=(const ScopedSocketCalls&) = delete;

private:
    SocketCalls previous_;
};

}  // namespace base
