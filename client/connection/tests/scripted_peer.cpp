/*
 * Runs a scripted TCP server on loopback, so that a test decides exactly what its client sees. The
 * builder calls append steps to a list; an acceptor thread pairs each new connection with a script
 * and starts a player thread, which carries out the steps while recording incoming bytes. One
 * mutex guards the scripts, the connection list and the records, and a condition variable tells
 * waiting tests of each change. An eventfd that turns readable at destruction ends the threads'
 * waits. A script must be queued before the client connects, since it is chosen at accept.
 */
#include "scripted_peer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/errno_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno itself, so it must directly follow the system call that failed.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("scripted peer: " + what + ": " + base::errnoText(errno));
}

}  // namespace

PeerScript& PeerScript::send(std::string bytes) {
    steps_.push_back({Kind::Send, std::move(bytes)});
    return *this;
}

PeerScript& PeerScript::sendLine(const std::string& line) {
    return send(line + "\r\n");
}

PeerScript& PeerScript::sendAnswer(const std::vector<std::string>& body,
                                   const std::string& countLine) {
    // A body of {"OK"} becomes "1", "OK" and "$ENDLINE$", each with CR LF. A given countLine is
    // sent unchecked, so it may disagree with the body.
    std::string bytes = (countLine.empty() ? std::to_string(body.size()) : countLine) + "\r\n";
    for (const std::string& line : body) {
        bytes += line + "\r\n";
    }
    bytes += "$ENDLINE$\r\n";
    return send(std::move(bytes));
}

PeerScript& PeerScript::awaitLines(std::size_t n) {
    steps_.push_back({Kind::AwaitLines, {}, n});
    return *this;
}

PeerScript& PeerScript::pause(std::chrono::milliseconds duration) {
    steps_.push_back({Kind::Pause, {}, 0, duration});
    return *this;
}

PeerScript& PeerScript::close() {
    steps_.push_back({Kind::Close, {}});
    return *this;
}

PeerScript& PeerScript::reset() {
    steps_.push_back({Kind::Reset, {}});
    return *this;
}

ScriptedPeer::ScriptedPeer(Loopback loopback)
    : listener_(base::TcpSocket::listenOn(loopback == Loopback::Ipv6 ? "::1" : "127.0.0.1", 0, 16)),
      port_(listener_.localPort()) {
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
        fail("eventfd");
    }
    // Started last, because acceptLoop uses stopFd_ and the other members at once; a failed
    // eventfd throws before any thread exists.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedPeer::~ScriptedPeer() {
    std::uint64_t one = 1;
    // The stop descriptor stays readable from now on, which wakes every thread's poll.
    [[maybe_unused]] ssize_t written = ::write(stopFd_, &one, sizeof one);
    // The acceptor goes first: it alone appends to players_, so the loop below sees the final
    // list. Descriptors are closed only after all joins, so no thread can poll a number that has
    // been reused.
    acceptor_.join();
    for (std::thread& player : players_) {
        player.join();
    }
    for (const auto& connection : connections_) {
        if (connection->fd >= 0) {
            ::close(connection->fd);
        }
    }
    ::close(stopFd_);
}

void ScriptedPeer::addScript(PeerScript script) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
}

void ScriptedPeer::setDefaultScript(PeerScript script) {
    std::lock_guard lock(mutex_);
    defaultScript_ = std::move(script);
}

std::size_t ScriptedPeer::connectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

std::string ScriptedPeer::received(std::size_t index) const {
    std::lock_guard lock(mutex_);
    // An unknown index gives the same empty string as a connection that has sent nothing;
    // connectionCount tells them apart.
    return index < connections_.size() ? connections_[index]->received : std::string();
}

std::vector<std::size_t> ScriptedPeer::receivedPieces(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < connections_.size() ? connections_[index]->pieces : std::vector<std::size_t>();
}

std::string ScriptedPeer::waitForLines(std::size_t index, std::size_t n,
                                       std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // A client that closes early also ends the wait, since no more lines can come.
    changed_.wait_for(lock, limit, [&] {
        return index < connections_.size() &&
               (connections_[index]->lineFeeds >= n || connections_[index]->clientClosed);
    });
    return index < connections_.size() ? connections_[index]->received : std::string();
}

bool ScriptedPeer::waitForClientClose(std::size_t index, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The flag is set only when readOnce meets the end of the stream or an error, so a close that
    // comes after the script's own Close or Reset step goes unnoticed and the wait runs to its
    // limit.
    return changed_.wait_for(lock, limit, [&] {
        return index < connections_.size() && connections_[index]->clientClosed;
    });
}

void ScriptedPeer::acceptLoop() {
    for (;;) {
        std::optional<base::TcpSocket> accepted;
        try {
            accepted = listener_.acceptFor(std::chrono::milliseconds(-1), stopFd_);
        } catch (const base::SocketError&) {
            return;
        }
        if (!accepted) {
            // The stop descriptor stays readable once the peer is being destroyed.
            pollfd stop{stopFd_, POLLIN, 0};
            // A zero timeout only looks: readable means stop, while nothing pending means the
            // empty result had another cause and accepting goes on.
            if (::poll(&stop, 1, 0) != 0) {
                return;
            }
            continue;
        }
        const int fd = accepted->release();
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        PeerScript script;
        {
            // Choosing the script and adding the connection share one lock. With two scripts
            // queued, connections 0 and 1 take them in order and connection 2 gets a copy of the
            // default.
            std::lock_guard lock(mutex_);
            if (scripts_.empty()) {
                script = defaultScript_;
            } else {
                script = std::move(scripts_.front());
                scripts_.pop_front();
            }
            connections_.push_back(connection);
        }
        changed_.notify_all();
        players_.emplace_back(
            [this, connection, script = std::move(script)] { play(connection, script); });
    }
}

bool ScriptedPeer::readOnce(Connection& connection, std::chrono::milliseconds wait) {
    for (;;) {
        pollfd fds[2] = {{connection.fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        int ready = ::poll(fds, 2, wait.count() < 0 ? -1 : static_cast<int>(wait.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            // A timeout counts as success, so that a pause can go on; a poll error ends the
            // script.
            return ready == 0;
        }
        if (fds[1].revents != 0) {
            return false;
        }
        char buffer[65536];
        // Hang-ups and errors also wake poll; recv then returns 0 or -1, and both are recorded as
        // the client's close.
        ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
        {
            std::lock_guard lock(mutex_);
            if (got > 0) {
                connection.received.append(buffer, static_cast<std::size_t>(got));
                connection.pieces.push_back(static_cast<std::size_t>(got));
                // A line counts when its line feed arrives: "ab\r" followed by "\nc\n" adds 0,
                // then 2.
                connection.lineFeeds +=
                    static_cast<std::size_t>(std::count(buffer, buffer + got, '\n'));
            } else {
                connection.clientClosed = true;
            }
        }
        changed_.notify_all();
        return got > 0;
    }
}

void ScriptedPeer::play(const std::shared_ptr<Connection>& connection, const PeerScript& script) {
    const auto kForever = std::chrono::milliseconds(-1);
    for (const PeerScript::Step& step : script.steps_) {
        switch (step.kind) {
            case PeerScript::Kind::Send: {
                const char* data = step.bytes.data();
                std::size_t left = step.bytes.size();
                while (left > 0) {
                    // Never block in send: a client that stops reading must not keep the
                    // destructor from joining this thread.
                    ssize_t sent = ::send(connection->fd, data, left, MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                        pollfd fds[2] = {{connection->fd, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
                        // After an interrupted poll, revents still holds its initial zeros, so the
                        // send is simply tried again.
                        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                            return;
                        }
                        if (fds[1].revents != 0) {
                            return;
                        }
                        continue;
                    }
                    if (sent < 0 && errno == EINTR) {
                        continue;
                    }
                    if (sent <= 0) {
                        return;
                    }
                    data += sent;
                    left -= static_cast<std::size_t>(sent);
                }
                break;
            }
            case PeerScript::Kind::AwaitLines:
                for (;;) {
                    {
                        // The lock must end before readOnce, which takes the same mutex.
                        std::lock_guard lock(mutex_);
                        // The count runs from the start of the connection: after awaitLines(2),
                        // another awaitLines(2) passes at once, and awaitLines(3) needs one more
                        // line.
                        if (connection->lineFeeds >= step.lines) {
                            break;
                        }
                    }
                    if (!readOnce(*connection, kForever)) {
                        return;
                    }
                }
                break;
            case PeerScript::Kind::Pause: {
                // A fixed deadline keeps arriving data from stretching the pause: bytes 30 ms into
                // a 100 ms pause leave about 70 ms. The loop stops at zero, as a negative wait
                // would be endless.
                const auto deadline = Clock::now() + step.duration;
                for (auto left = step.duration; left.count() > 0;
                     left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                  Clock::now())) {
                    if (!readOnce(*connection, left)) {
                        return;
                    }
                }
                break;
            }
            case PeerScript::Kind::Reset: {
                // Lingering for zero seconds makes close drop unsent data and send a reset.
                linger abortive{1, 0};
                ::setsockopt(connection->fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
                [[fallthrough]];
            }
            case PeerScript::Kind::Close: {
                std::lock_guard lock(mutex_);
                ::close(connection->fd);
                // Marks the descriptor as closed, so the destructor does not close it again.
                connection->fd = -1;
                return;
            }
        }
    }
    while (readOnce(*connection, kForever)) {
    }
}

ScriptedGateway::ScriptedGateway(ScriptedPeer::Loopback loopback)
    : probe(loopback), session(loopback) {
    // Both peers are already listening here, so the session's port is known.
    probe.setDefaultScript(PeerScript().sendLine(std::to_string(session.port())));
}
