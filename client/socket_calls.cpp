/*
 * Holds one process-wide table of socket functions, initially the system's own, which a
 * ScopedSocketCalls replaces for its lifetime.
 */
#include "socket_calls.h"

#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace {

// Built on first use, so it is ready even during static initialisation elsewhere.
SocketCalls& table() {
    static SocketCalls calls = SocketCalls::system();
    return calls;
}

}  // namespace

SocketCalls SocketCalls::system() {
    SocketCalls calls;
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

// Each scope restores the table it found, so nested scopes must end in reverse order.
ScopedSocketCalls::~ScopedSocketCalls() {
    table() = std::move(previous_);
}
