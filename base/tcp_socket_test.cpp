#include "base/tcp_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/socket_calls.h"
#include "base/unique_fd.h"

namespace {

using namespace std::chrono_literals;

// A loopback port that refuses: the port of a listener that has just been closed.
std::uint16_t refusingPort() {
    return base::TcpSocket::listenOn("127.0.0.1", 0, 1).localPort();
}

TEST(TcpSocketTest, ConnectsToAListenerThatAcceptsIt) {
    const base::TcpSocket listener = base::TcpSocket::listenOn("127.0.0.1", 0, 4);
    ASSERT_NE(listener.localPort(), 0);
    const base::TcpSocket client =
        base::TcpSocket::connectTo("127.0.0.1", listener.localPort(), 5s);
    std::optional<base::TcpSocket> accepted = listener.acceptFor(5s);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->peerAddress(), "127.0.0.1");
    EXPECT_EQ(accepted->peerName(), "127.0.0.1:" + std::to_string(client.localPort()));

    // The connection blocks and sends at once.
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(::getsockopt(client.fd(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
    EXPECT_EQ(::fcntl(client.fd(), F_GETFL) & O_NONBLOCK, 0);
    ASSERT_EQ(::send(client.fd(), "x", 1, 0), 1);
    char byte = 0;
    ASSERT_EQ(::recv(accepted->fd(), &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'x');
}

TEST(TcpSocketTest, Ipv6PeerNamesAreBracketed) {
    base::TcpSocket listener;
    try {
        listener = base::TcpSocket::listenOn("::1", 0, 4);
    } catch (const base::SocketError& e) {
        GTEST_SKIP() << e.what();
    }
    const base::TcpSocket client = base::TcpSocket::connectTo("::1", listener.localPort(), 5s);
    std::optional<base::TcpSocket> accepted = listener.acceptFor(5s);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->peerName(), "[::1]:" + std::to_string(client.localPort()));
}

TEST(TcpSocketTest, AcceptWaitsNoLongerThanAskedAndWakesOnItsDescriptor) {
    const base::TcpSocket listener = base::TcpSocket::listenOn("127.0.0.1", 0, 4);
    EXPECT_FALSE(listener.acceptFor(10ms).has_value());

    const base::UniqueFd wake(::eventfd(1, EFD_CLOEXEC));
    ASSERT_TRUE(wake.valid());
    EXPECT_FALSE(listener.acceptFor(-1ms, wake.get()).has_value());
}

TEST(TcpSocketTest, FailuresSayWhatOnWhatAndWhy) {
    const std::uint16_t port = refusingPort();
    try {
        base::TcpSocket::connectTo("127.0.0.1", port, 5s);
        FAIL() << "connected to a closed port";
    } catch (const base::SocketError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
        EXPECT_EQ(e.reason(), "Connection refused");
        EXPECT_EQ(e.code(), ECONNREFUSED);
    }

    try {
        base::TcpSocket::connectTo("127.0.0.1", 65536, 5s);
        FAIL() << "accepted port 65536";
    } catch (const base::SocketError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot connect to 127.0.0.1:65536: port out of range 1 to 65535");
        EXPECT_EQ(e.code(), 0);
    }

    // Another socket holds the port without SO_REUSEADDR's leave to share it.
    const base::TcpSocket taken = base::TcpSocket::listenOn("127.0.0.1", 0, 1);
    try {
        base::TcpSocket::listenOn("127.0.0.1", taken.localPort(), 1);
        FAIL() << "listened twice on one port";
    } catch (const base::SocketError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot listen on 127.0.0.1:" + std::to_string(taken.localPort()) +
                      ": Address already in use");
        EXPECT_EQ(e.code(), EADDRINUSE);
    }
}

// The resolver and close are the seam's: a test decides what they answer.
TEST(TcpSocketTest, ResolutionAndCloseGoThroughTheSeam) {
    const base::TcpSocket listener = base::TcpSocket::listenOn("127.0.0.1", 0, 4);
    std::vector<std::string> asked;
    base::SocketCalls calls = base::SocketCalls::system();
    auto system = calls.resolve;
    calls.resolve = [&](const std::string& host, const std::string& service,
                        std::vector<base::ResolvedAddress>& addresses) {
        asked.push_back(host + ":" + service);
        return host == "nowhere.test" ? EAI_NONAME : system("127.0.0.1", service, addresses);
    };
    calls.close = [](int fd) {
        ::close(fd);
        errno = EIO;
        return -1;
    };
    const base::ScopedSocketCalls scope(calls);

    base::TcpSocket client = base::TcpSocket::connectTo("gateway.test", listener.localPort(), 5s);
    EXPECT_TRUE(listener.acceptFor(5s).has_value());
    try {
        client.close("the session connection");
        FAIL() << "the close did not fail";
    } catch (const base::SocketError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot close the session connection: Input/output error");
    }
    EXPECT_FALSE(client.valid());
    EXPECT_NO_THROW(client.close("the session connection"));

    try {
        base::TcpSocket::connectTo("nowhere.test", 1, 5s);
        FAIL() << "resolved nowhere.test";
    } catch (const base::SocketError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("cannot resolve host \"nowhere.test\": ") +
                                             ::gai_strerror(EAI_NONAME));
    }
    EXPECT_EQ(asked,
              (std::vector<std::string>{"gateway.test:" + std::to_string(listener.localPort()),
                                        "nowhere.test:1"}));
}

}  // namespace
