#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/tcp_socket.h"
#include "base/tls_stream.h"
#include "gateway/auth/login_throttle.h"
#include "gateway/config/gateway_config.h"
#include "gateway/log/log_text.h"
#include "gateway/server/gateway_metrics.h"
#include "gateway/server/gateway_snapshot.h"
#include "gateway/server/wakeup.h"

namespace gateway {

class AdminEndpoint;
class Session;

// Gateway is the SQL gateway server. Its probe listener answers each connection with the
// number of a fresh session port, one line, and closes it; the session port accepts one
// connection, from the probe's peer address only, within the accept time-out, and then
// closes. Each session runs on a thread of its own (database calls block).
//
// With TLS configured (tls_cert, tls_key), both connections speak TLS from their first byte:
// the probe's handshake and its answer happen on the session's thread (a slow handshake holds
// up no one else), within the accept time-out; the session connection's handshake within the
// login time-out. A refused probe is then closed unanswered, as an answer in the clear would
// not reach a TLS client. Nothing the client sent is read as a request before its handshake is
// done, so bytes sent in the clear before it only fail the handshake.
//
// A probe whose session port still waits is a pending handshake, not a session: pending
// handshakes are limited per peer address and in all, sessions by max_sessions, and a probe
// beyond a limit is answered "busy: ..." at once.
//
// A connection becomes a session only when its client logs in; until then it is logging in,
// for at most the login time-out. Connections logging in are limited per peer address and in
// all, and one beyond a limit closes the oldest one logging in to make room, rather than be
// refused itself: of its own address when that address is at its limit, else of the address
// that holds the most. Connections that never log in can then not keep out a client that
// does, from another address or from the same one. A login when the sessions are full gets
// the connect answer "ERROR" with the reason, and its connection ends.
//
// The constructor does everything that can fail at start-up (the data folder, creating the
// demo database, binding the probe port), so a program can report it before it
// says it is ready. run() serves until stop(); stop() may be called from any thread, and
// rolls back and closes every open session. One owner, usually main().
//
// reload() applies a new configuration whole, or not at all: each session keeps the snapshot
// (GatewaySnapshot) it started with, new ones get the new one. drain() stops accepting, so
// that running statements can end before stop().
class Gateway {
public:
    // Throws std::runtime_error (or OdbcError) naming what could not be set up and why.
    explicit Gateway(GatewayConfig config);
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;
    Gateway(Gateway&&) = delete;
    Gateway& operator=(Gateway&&) = delete;

    // The probe port, the one the system picked when the configuration said 0.
    std::uint16_t port() const { return probePort_; }
    // The configuration new sessions get, with the offered data sources.
    std::shared_ptr<const GatewaySnapshot> snapshot();
    // The admin endpoint's port; 0 when there is none.
    std::uint16_t adminPort() const;

    // Applies next in place of the configuration, for new sessions; the settings that need a
    // restart (restartOnlyKeys) keep their value, each one that differs named in the log.
    // When any part of next is refused, nothing changes, and the log says why: false.
    bool reload(GatewayConfig next);
    // The keys whose value a reload cannot change.
    static const std::vector<const char*>& restartOnlyKeys();
    // Stops accepting probes and logins; sessions go on until stop(). Any thread.
    void drain() noexcept;
    // Why the gateway is not ready to serve: every data source that cannot be reached within
    // a short time, one line each. Empty when all can.
    std::string unreadySources();
    GatewayMetrics& metrics() { return metrics_; }

    void run();
    void stop() noexcept;
    // Session threads at work (ports waiting, connections logging in, sessions), for logs
    // and tests.
    std::size_t activeSessions();
    // Of these, the sessions: connections whose client has logged in.
    std::size_t openSessions();
    // The connections whose client has not logged in yet.
    std::size_t loggingIn();
    // The session ports that still wait for their client.
    std::size_t pendingHandshakes();
    // Sessions inside a statement at this moment.
    std::size_t runningStatements();

private:
    struct Slot;
    enum class SlotState;

    // The TLS context of config's certificates, not valid when TLS is off. Throws naming the
    // file that does not load, or the key that does not match.
    static base::TlsContext makeTls(const GatewayConfig& config);
    // The sources of config, SQLite files given full paths in the data folder; at start-up
    // it also sets SQLite's temporary folder. Throws what the data folder throws.
    static std::map<std::string, DataSource> resolveSources(const GatewayConfig& config,
                                                            bool startUp);
    void serveProbe(base::TcpSocket probe);
    void serveSession(Slot& slot, base::TcpSocket listener, std::string probePeer,
                      std::shared_ptr<const GatewaySnapshot> snapshot);
    // Sends the session port over TLS on probe; false when the handshake failed (logged).
    bool answerProbeOverTls(base::TcpSocket& probe, std::uint16_t sessionPort,
                            const std::string& peer, const GatewaySnapshot& snapshot);
    // Runs the session on connection once the slot may become an open session.
    void runSession(Slot& slot, base::TcpSocket connection, const std::string& probePeer,
                    std::shared_ptr<const GatewaySnapshot> snapshot);
    // Why a new probe of peer is refused, or an empty text; under mutex_.
    std::string refusalOfProbe(const std::string& peer, const GatewayConfig& config);
    // Closes a connection logging in when one more of peer would pass a limit; under mutex_.
    void makeRoomForLoginLocked(const std::string& peer);
    // The refusal of slot's login, or an empty text when the slot is a session now.
    std::string admit(Slot& slot);
    std::size_t countLocked(SlotState state) const;
    void startAdminEndpoint(const AdminAddress& address);
    void reapFinished();

    // The configuration of new sessions; replaced whole by reload(), under snapshotMutex_.
    std::mutex snapshotMutex_;
    std::shared_ptr<const GatewaySnapshot> snapshot_;
    GatewayMetrics metrics_;
    base::TcpSocket probeListener_;
    std::uint16_t probePort_ = 0;
    Wakeup stopSignal_;
    std::atomic<bool> stopping_ = false;
    std::atomic<bool> draining_ = false;
    LoginThrottle loginThrottle_;
    // The probe loop's own warnings (refused probes), so that a flood of probes does not
    // flood the log.
    WarningLimiter probeWarnings_;
    std::mutex mutex_;
    std::list<std::unique_ptr<Slot>> slots_;
    // Last, so that it goes first: its handlers use the members above.
    std::unique_ptr<AdminEndpoint> admin_;
};

}  // namespace gateway
