#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "base/errno_text.h"
#include "base/tcp_socket.h"

namespace gateway {

// Two connected local stream sockets, for a unit on one end and the test on
// the other. Throws when the system refuses them.
inline std::pair<base::TcpSocket, base::TcpSocket> connectedSocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        throw std::runtime_error("socketpair: " + base::errnoText(errno));
    }
    return {base::TcpSocket(fds[0]), base::TcpSocket(fds[1])};
}

}  // namespace gateway
