#include "base/socket_calls.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <utility>

namespace base {

namespace {

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};

int systemResolve(const std::string& host, const std::string& service,
                  std::vector<ResolvedAddress>& addresses) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        return rc;
    }
    const std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
    for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        ResolvedAddress address;
        address.family = a->ai_family;
        address.socketType = a->ai_socktype;
        address.protocol = a->ai_protocol;
        address.length = a->ai_addrlen;
        std::memcpy(&address.address, a->ai_addr, a->ai_addrlen);
        addresses.push_back(address);
    }
    return 0;
}

SocketCalls& table() {
    static SocketCalls calls = SocketCalls::system();
    return calls;
}

}  // namespace

SocketCalls SocketCalls::system() {
    SocketCalls calls;
    calls.resolve = systemResolve;
    calls.recv = [](int fd, void* buffer, size_t length, int flags) {
        return ::recv(fd, buffer, length, flags);
    };
    calls.send = [](int fd, const void* buffer, size_t length, int flags) {
        return ::send(fd, buffer, length, flags);
    };
    calls.close = [](int fd) { return ::close(fd); };
    return calls;
}

const SocketCalls& socketCalls() {
    return table();
}

ScopedSocketCalls::ScopedSocketCalls(SocketCalls calls) : previous_(std::move(table())) {
    table() = std::move(calls);
}

ScopedSocketCalls::~ScopedSocketCalls() {
    table() = std::move(previous_);
}

}  // namespace base
