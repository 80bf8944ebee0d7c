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
#include "gateway/socket.h"
#include "gateway/wakeup.h"

namespace gateway {

class Session;

// Gateway is the SQL gateway server. Its probe listener answers each connection with the
// number of a fresh session port, one line, and closes it; the session port accepts one
// connection, from the probe's peer address only, within the accept time-out, and then
// closes. Each session runs on a thread of its own (ODBC calls block).
//
// The constructor does everything that can fail at start-up (finding the SQLite driver,
// creating the demo database, binding the probe port), so a program can report it before it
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
    // Sessions inside a statement at this moment.
    std::size_t runningStatements();

private:
    struct Slot;

    void resolveSources();
    void serveProbe(Socket probe);
    void serveSession(Slot& slot, Socket listener, std::string probePeer);
    void reapFinished();

    GatewayConfig config_;
    std::map<std::string, DataSource> sources_;
    Socket probeListener_;
    std::uint16_t probePort_ = 0;
    Wakeup stopSignal_;
    std::atomic<bool> stopping_ = false;
    std::mutex mutex_;
    std::list<std::unique_ptr<Slot>> slots_;
};

}  // namespace gateway
