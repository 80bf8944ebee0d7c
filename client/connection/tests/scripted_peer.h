#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/tcp_socket.h"

// PeerScript is what a ScriptedPeer does on one accepted connection, step by step. While it
// waits or pauses, and after its last step, the peer keeps reading and recording what the
// client sends, until the client closes the connection or the peer is destroyed.
class PeerScript {
public:
    // Sends bytes exactly as given.
    PeerScript& send(std::string bytes);
    // Sends line followed by CR LF.
    PeerScript& sendLine(const std::string& line);
    // Sends a whole answer: the count line, the body lines and "$ENDLINE$", each ended by
    // CR LF. The count line is the number of body lines unless countLine is given.
    PeerScript& sendAnswer(const std::vector<std::string>& body, const std::string& countLine = {});
    // Waits until the client has sent n line feeds in all on this connection.
    PeerScript& awaitLines(std::size_t n);
    // Waits for a while, still recording.
    PeerScript& pause(std::chrono::milliseconds duration);
    // Closes the connection in order (the client reads the end of the stream).
    PeerScript& close();
    // Closes the connection abortively (the client's next read fails with a reset).
    PeerScript& reset();

private:
    friend class ScriptedPeer;
    enum class Kind { Send, AwaitLines, Pause, Close, Reset };
    struct Step {
        Kind kind;
        std::string bytes;
        std::size_t lines = 0;
        std::chrono::milliseconds duration{0};
    };
    std::vector<Step> steps_;
};

// ScriptedPeer is a loopback TCP server for tests: it listens on 127.0.0.1 (or ::1) on a port
// the system picks, plays a script on each connection it accepts (each on a thread of its own) and
// records the bytes each connection receives. The test owns it; its destructor ends every
// connection and joins the threads. Its methods may be called from the test's thread while the
// connections run.
class ScriptedPeer {
public:
    enum class Loopback { Ipv4, Ipv6 };

    // Throws std::runtime_error when it cannot listen (no IPv6 on this machine, for instance).
    explicit ScriptedPeer(Loopback loopback = Loopback::Ipv4);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::uint16_t port() const { return port_; }
    // Queues the script for the next connection that has none yet.
    void addScript(PeerScript script);
    // The script for connections once the queue is empty (initially: no steps).
    void setDefaultScript(PeerScript script);

    std::size_t connectionCount() const;
    // The bytes connection number index (0 = first accepted) has received so far.
    std::string received(std::size_t index) const;
    // The sizes of the pieces in which those bytes arrived, one per read.
    std::vector<std::size_t> receivedPieces(std::size_t index) const;
    // Waits, at most limit, until connection index exists and has received n line feeds;
    // returns its bytes (fewer lines when the limit struck).
    std::string waitForLines(std::size_t index, std::size_t n,
                             std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    // Waits, at most limit, until the client has closed connection index; true when it has.
    bool waitForClientClose(std::size_t index,
                            std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

private:
    struct Connection {
        int fd = -1;
        std::string received;
        std::vector<std::size_t> pieces;
        std::size_t lineFeeds = 0;
        bool clientClosed = false;
    };

    void acceptLoop();
    void play(const std::shared_ptr<Connection>& connection, const PeerScript& script);
    // Waits at most wait (a negative wait: without bound) and records one read's bytes; false
    // once the client has closed the connection or the peer is stopping.
    bool readOnce(Connection& connection, std::chrono::milliseconds wait);

    base::TcpSocket listener_;
    int stopFd_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<PeerScript> scripts_;
    PeerScript defaultScript_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<std::thread> players_;
    std::thread acceptor_;
};

// ScriptedGateway is the two-connection gateway for tests: its probe peer answers every
// connection with the session peer's port (and records until the client closes it); the test
// scripts the session peer.
class ScriptedGateway {
public:
    explicit ScriptedGateway(ScriptedPeer::Loopback loopback = ScriptedPeer::Loopback::Ipv4);

    std::uint16_t port() const { return probe.port(); }

    ScriptedPeer probe;
    ScriptedPeer session;
};
