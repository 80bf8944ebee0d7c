#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gateway/gateway_config.h"
#include "gateway/log_text.h"
#include "gateway/login_policy.h"
#include "gateway/socket.h"
#include "gateway/wakeup.h"

namespace gateway {

class Session;

// Gateway is the SQL gateway server. Its probe listener answers each connection with the
// number of a fresh session port, one line, and closes it; the session port accepts one
// connection, from the probe's peer address only, within the accept time-out, and then
// closes. Each session runs on a thread of its own (database calls block).
//
// A probe whose session port still waits is a pending handshake, not a session: pending
// handshakes are limited per peer address and in all, sessions by max_sessions, and a probe
// beyond a limit is answered "busy: ..." at once. A connection that arrives when the sessions
// are full after all gets a connect answer "ERROR" with the reason.
//
// The constructor does everything that can fail at start-up (the data folder, creating the
// demo database, binding the probe port), so a program can report it before it
// says it is ready. run() serves until stop(); stop() may be called from any thread, and
// rolls back and closes every open session. One owner, usually main().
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
    const GatewayConfig& config() const { return config_; }
    // The offered data sources, SQLite files already turned into connection strings.
    const std::map<std::string, DataSource>& sources() const { return sources_; }

    void run();
    void stop() noexcept;
    // Sessions waiting for their connection or open, for logs and tests.
    std::size_t activeSessions();
    // Of these, the ones whose client has connected.
    std::size_t openSessions();
    // Of these, the ones whose session port still waits for the client.
    std::size_t pendingHandshakes();
    // Sessions inside a statement at this moment.
    std::size_t runningStatements();

private:
    struct Slot;

    void resolveSources();
    void serveProbe(Socket probe);
    void serveSession(Slot& slot, Socket listener, std::string probePeer);
    // Runs the session on connection once the slot may become an open session.
    void runSession(Slot& slot, Socket connection, const std::string& probePeer);
    // Why a new probe of peer is refused, or an empty text; under mutex_.
    std::string refusalOfProbe(const std::string& peer) const;
    std::size_t countLocked(bool connected) const;
    void reapFinished();

    GatewayConfig config_;
    std::map<std::string, DataSource> sources_;
    Socket probeListener_;
    std::uint16_t probePort_ = 0;
    Wakeup stopSignal_;
    std::atomic<bool> stopping_ = false;
    LoginThrottle loginThrottle_;
    // The probe loop's own warnings (refused probes), so that a flood of probes does not
    // flood the log.
    WarningLimiter probeWarnings_;
    std::mutex mutex_;
    std::list<std::unique_ptr<Slot>> slots_;
};

}  // namespace gateway
