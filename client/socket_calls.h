#pragma once

#include <sys/types.h>

#include <functional>

// SocketCalls is the one place through which the connection object reads, writes and closes
// its sockets, so that tests can make those calls fail or deliver data in small pieces. The
// process holds one table; it starts with the system's calls. Only tests replace it, through
// ScopedSocketCalls, and only while no other thread uses a connection object.
struct SocketCalls {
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
