#include "gateway/server/gateway.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>
#include <system_error>

#include "base/charset.h"
#include "base/stack_thread.h"
#include "gateway/auth/password_hash.h"
#include "gateway/backend/odbc/sqlite_driver.h"
#include "gateway/backend/sqlite/demo_database.h"
#include "gateway/backend/sqlite/sqlite_backend.h"
#include "gateway/server/admin_endpoint.h"
#include "gateway/server/data_folder.h"
#include "gateway/server/login_policy.h"
#include "gateway/server/session.h"
#include "gateway/server/session_slot.h"
#include "gateway/wire/wire_codec.h"

namespace gateway {

namespace {

// A send that is not taken within this long ends the session when the idle time-out is off.
constexpr std::chrono::milliseconds kSendTimeoutWithoutIdle = std::chrono::minutes(30);

// A tiny answer on a socket whose buffer is empty: one send, no waiting.
void sendAtOnce(const base::TcpSocket& socket, const std::string& text) {
    ::send(socket.fd(), text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

// Where a slot is: its session port waits for the client (a pending handshake), the client
// has connected and not logged in yet, it has logged in (a session), or it was closed to make
// room for other logins and counts no more.
enum class Gateway::SlotState { Waiting, LoggingIn, LoggedIn, Evicted };

// One session's thread, with the session it serves once its connection has come. The thread
// sets done as its last act; the probe loop joins finished slots. peer, state and since are
// guarded by the gateway's mutex_.
struct Gateway::Slot {
    base::StackThread thread;
    std::atomic<bool> done = false;
    std::string peer;
    SlotState state = SlotState::Waiting;
    // When the client connected.
    std::chrono::steady_clock::time_point since;
    SessionSlot session;
};

Gateway::Gateway(GatewayConfig config)
    : loginThrottle_(config.loginBackoff, config.loginBackoffMax,
                     static_cast<unsigned>(config.loginBlockFailuresPerMinute)),
      probeWarnings_("probe port") {
    // Before anything is created or bound: a gateway that would let anyone in from the
    // network does not start at all.
    LoginPolicy::check(config);
    base::TlsContext tls = makeTls(config);
    // The locale is read once, here, rather than by every session thread; and a character
    // set iconv does not know is a start-up failure, not one per session.
    const bool fromLocale = config.encoding.empty();
    if (fromLocale) {
        config.encoding = base::localeCharset();
    }
    const WireCodec check(config.encoding);
    spdlog::info("wire character set {}{}", logText(config.encoding),
                 fromLocale ? " (the locale's)" : "");
    PasswordHash::limitChecks(static_cast<std::size_t>(config.maxPasswordChecks));
    std::optional<AdminAddress> adminAddress;
    if (!config.adminListen.empty()) {
        adminAddress = AdminAddress::parse(config.adminListen);
    }
    auto snapshot = std::make_shared<GatewaySnapshot>();
    snapshot->sources = resolveSources(config, true);
    snapshot->config = std::move(config);
    snapshot->tls = std::move(tls);
    snapshot_ = std::move(snapshot);
    probeListener_ =
        base::TcpSocket::listenOn(snapshot_->config.listenAddress, snapshot_->config.port, 64);
    probePort_ = probeListener_.localPort();
    if (adminAddress) {
        startAdminEndpoint(*adminAddress);
    }
}

Gateway::~Gateway() {
    stop();
    std::list<std::unique_ptr<Slot>> slots;
    {
        std::lock_guard lock(mutex_);
        slots.swap(slots_);
    }
    for (const std::unique_ptr<Slot>& slot : slots) {
        // A statement can start just after stop() cancelled the one before it; cancelling
        // again until the session has ended covers that window.
        while (!slot->done) {
            slot->session.stopSession();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (slot->thread.joinable()) {
            slot->thread.join();
        }
    }
}

base::TlsContext Gateway::makeTls(const GatewayConfig& config) {
    if (config.tlsCert.empty() && config.tlsKey.empty() && config.tlsClientCa.empty()) {
        return {};
    }
    if (config.tlsCert.empty() || config.tlsKey.empty()) {
        throw std::runtime_error("TLS needs both tls_cert and tls_key");
    }
    base::TlsContext tls = base::TlsContext::server(config.tlsCert.string(), config.tlsKey.string(),
                                                    config.tlsClientCa.string());
    spdlog::info("TLS on with the certificate {}{}", logText(config.tlsCert.string()),
                 config.tlsClientCa.empty() ? std::string()
                                            : ", client certificates required, signed by " +
                                                  logText(config.tlsClientCa.string()));
    return tls;
}

std::map<std::string, DataSource> Gateway::resolveSources(const GatewayConfig& config,
                                                          bool startUp) {
    std::map<std::string, DataSource> sources;
    std::filesystem::path dataDir;
    auto needDataDir = [&] {
        if (dataDir.empty()) {
            dataDir = DataFolder::ensure(config.dataDir.empty() ? DataFolder::defaultPath()
                                                                : config.dataDir);
        }
    };
    // SQLite's temporary files (a large sort writes as much as it sorts) stay beside the
    // data rather than in the system's temporary folder.
    bool needTempDir = config.sources.empty();
    const auto useTempDir = [&] {
        // The folder is the library's, for the whole process: set once, at start-up, or by the
        // reload that brings the first SQLite source, before any SQLite connection exists.
        if (!needTempDir || (!startUp && SqliteBackend::temporaryFolderSet())) {
            return;
        }
        if (config.sqliteTempDir.empty()) {
            needDataDir();
        }
        const std::filesystem::path folder =
            config.sqliteTempDir.empty() ? dataDir : DataFolder::ensure(config.sqliteTempDir);
        SqliteBackend::setTemporaryFolder(folder);
        spdlog::info("SQLite's temporary files go to {}", logText(folder.string()));
    };
    if (config.sources.empty()) {
        useTempDir();
        needDataDir();
        const std::filesystem::path demo = DemoDatabase::ensure(dataDir);
        sources[DemoDatabase::kName] = {DataSource::Kind::SqliteFile, demo.string(), std::nullopt};
        spdlog::info("offering the demo database {} as data source {}", demo.string(),
                     DemoDatabase::kName);
        return sources;
    }
    for (const auto& [name, source] : config.sources) {
        if (startUp && source.kind == DataSource::Kind::ConnectionString &&
            SqliteDriver::namedIn(source.target)) {
            spdlog::warn(
                "data source {} is a connection on the SQLite ODBC driver, which is not "
                "confined: its clients can attach other files and load extensions; use a "
                "sqlite = \"file\" source for a confined one",
                name);
        }
        if (source.kind != DataSource::Kind::SqliteFile) {
            sources[name] = source;
            continue;
        }
        needTempDir = true;
        std::filesystem::path file = source.target;
        if (file.is_relative()) {
            needDataDir();
            file = dataDir / file;
        }
        sources[name] = {DataSource::Kind::SqliteFile, file.string(), source.users};
    }
    useTempDir();
    return sources;
}

void Gateway::run() {
    spdlog::info("listening on {} port {}", snapshot()->config.listenAddress, probePort_);
    while (!stopping_ && !draining_) {
        std::optional<base::TcpSocket> probe;
        try {
            probe = probeListener_.acceptFor(std::chrono::milliseconds(-1), stopSignal_.fd());
        } catch (const std::runtime_error& error) {
            // Running out of descriptors and the like: wait a little rather than spin.
            spdlog::error("{}", error.what());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        reapFinished();
        if (probe && !stopping_ && !draining_) {
            serveProbe(std::move(*probe));
        }
    }
    // Closed rather than left open: a client that comes now is refused at once, rather than
    // wait in the queue of a port nobody accepts on.
    probeListener_.reset();
    spdlog::info("stopped listening on port {}", probePort_);
}

std::size_t Gateway::countLocked(SlotState state) const {
    std::size_t count = 0;
    for (const std::unique_ptr<Slot>& slot : slots_) {
        count += !slot->done && slot->state == state ? 1 : 0;
    }
    return count;
}

std::string Gateway::refusalOfProbe(const std::string& peer, const GatewayConfig& config) {
    if (countLocked(SlotState::LoggedIn) >= static_cast<std::size_t>(config.maxSessions)) {
        metrics_.refused(GatewayMetrics::Limit::MaxSessions);
        return fmt::format("the gateway already serves {} sessions", config.maxSessions);
    }
    std::size_t pending = 0;
    std::size_t pendingOfPeer = 0;
    for (const std::unique_ptr<Slot>& slot : slots_) {
        if (!slot->done && slot->state == SlotState::Waiting) {
            ++pending;
            pendingOfPeer += slot->peer == peer ? 1 : 0;
        }
    }
    if (pendingOfPeer >= static_cast<std::size_t>(config.maxPendingPerPeer)) {
        metrics_.refused(GatewayMetrics::Limit::MaxPendingPerPeer);
        return fmt::format("{} session ports for this address already wait for their connection",
                           config.maxPendingPerPeer);
    }
    if (pending >= static_cast<std::size_t>(config.maxPendingTotal)) {
        metrics_.refused(GatewayMetrics::Limit::MaxPendingTotal);
        return fmt::format("{} session ports already wait for their connection",
                           config.maxPendingTotal);
    }
    return {};
}

void Gateway::serveProbe(base::TcpSocket probe) {
    const std::string peer = probe.peerAddress();
    // The session keeps the configuration of its probe, whatever reloads come later.
    std::shared_ptr<const GatewaySnapshot> current = snapshot();
    auto answer = [&](const std::string& line) {
        if (!current->tls.valid()) {
            sendAtOnce(probe, line + "\r\n");
        }
    };
    const GatewayConfig& config = current->config;
    std::string refusal;
    {
        std::lock_guard lock(mutex_);
        refusal = refusalOfProbe(peer, config);
    }
    if (!refusal.empty()) {
        probeWarnings_.warn(fmt::format("probe from {} refused: {}", peer, refusal));
        answer("busy: " + refusal);
        return;
    }
    base::TcpSocket listener;
    try {
        listener = base::TcpSocket::listenOn(config.listenAddress, 0, 1);
    } catch (const std::runtime_error& error) {
        spdlog::error("probe from {}: {}", peer, error.what());
        answer("error: the gateway cannot open a session port");
        return;
    }
    const std::uint16_t sessionPort = listener.localPort();
    auto slot = std::make_unique<Slot>();
    slot->peer = peer;
    Slot& slotRef = *slot;
    {
        std::lock_guard lock(mutex_);
        try {
            // The thread's body is copyable (std::function); the listener is not.
            auto owned = std::make_shared<base::TcpSocket>(std::move(listener));
            // Over TLS the probe's answer waits for its handshake, on the session's thread.
            auto tlsProbe = std::make_shared<base::TcpSocket>(
                current->tls.valid() ? std::move(probe) : base::TcpSocket());
            slotRef.thread = base::StackThread(
                SqliteBackend::sessionStackBytes(config),
                [this, &slotRef, owned, tlsProbe, sessionPort, peer, current] {
                    if (tlsProbe->valid() &&
                        !answerProbeOverTls(*tlsProbe, sessionPort, peer, *current)) {
                        owned->reset();
                        slotRef.done = true;
                        return;
                    }
                    serveSession(slotRef, std::move(*owned), peer, current);
                });
        } catch (const std::system_error& error) {
            spdlog::error("probe from {}: cannot start a session thread: {}", peer, error.what());
            answer("error: the gateway cannot start a session");
            return;
        }
        slots_.push_back(std::move(slot));
    }
    answer(std::to_string(sessionPort));
}

bool Gateway::answerProbeOverTls(base::TcpSocket& probe, std::uint16_t sessionPort,
                                 const std::string& peer, const GatewaySnapshot& snapshot) {
    try {
        const std::unique_ptr<base::TlsStream> stream = base::TlsStream::accept(
            snapshot.tls, probe.fd(),
            std::chrono::steady_clock::now() + snapshot.config.acceptTimeout, stopSignal_.fd());
        const std::string line = std::to_string(sessionPort) + "\r\n";
        if (!stream->write(line.data(), line.size())) {
            probeWarnings_.warn(fmt::format("probe from {}: cannot send the session port: {}", peer,
                                            stream->error()));
            return false;
        }
        stream->shutdown();
    } catch (const base::TlsError& error) {
        probeWarnings_.warn(fmt::format("probe from {}: {}", peer, logText(error.what())));
        return false;
    }
    probe.lingerClose(std::chrono::milliseconds(100));
    return true;
}

void Gateway::serveSession(Slot& slot, base::TcpSocket listener, std::string probePeer,
                           std::shared_ptr<const GatewaySnapshot> snapshot) {
    const auto deadline = std::chrono::steady_clock::now() + snapshot->config.acceptTimeout;
    std::optional<base::TcpSocket> connection;
    while (!stopping_ && !draining_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            probeWarnings_.warn(fmt::format("session port {} for {}: nobody came within {} ms",
                                            listener.localPort(), probePeer,
                                            snapshot->config.acceptTimeout.count()));
            break;
        }
        try {
            connection = listener.acceptFor(left, stopSignal_.fd());
        } catch (const std::runtime_error& error) {
            spdlog::error("{}", logText(error.what()));
            break;
        }
        if (connection && connection->peerAddress() != probePeer) {
            probeWarnings_.warn(fmt::format("session port {}: refused {}, the port belongs to {}",
                                            listener.localPort(), connection->peerName(),
                                            probePeer));
            connection.reset();
            continue;
        }
        if (connection) {
            break;
        }
    }
    // One connection per session port: nobody else gets in once the client is here.
    listener.reset();
    if (connection && !stopping_ && !draining_) {
        runSession(slot, std::move(*connection), probePeer, std::move(snapshot));
    }
    slot.done = true;
}

void Gateway::makeRoomForLoginLocked(const std::string& peer) {
    const std::shared_ptr<const GatewaySnapshot> current = snapshot();
    const GatewayConfig& config = current->config;
    std::map<std::string, std::size_t> perPeer;
    std::size_t total = 0;
    for (const std::unique_ptr<Slot>& slot : slots_) {
        if (!slot->done && slot->state == SlotState::LoggingIn) {
            ++perPeer[slot->peer];
            ++total;
        }
    }
    // The address whose connection goes: peer's own at its limit, else the one holding the
    // most (the first such in address order when several hold as many).
    std::string victimPeer;
    GatewayMetrics::Limit limit = GatewayMetrics::Limit::MaxLoggingIn;
    if (perPeer[peer] >= static_cast<std::size_t>(config.maxLoggingInPerPeer)) {
        victimPeer = peer;
        limit = GatewayMetrics::Limit::MaxLoggingInPerPeer;
    } else if (total >= static_cast<std::size_t>(config.maxLoggingIn)) {
        std::size_t most = 0;
        for (const auto& [address, count] : perPeer) {
            if (count > most) {
                most = count;
                victimPeer = address;
            }
        }
    } else {
        return;
    }
    Slot* oldest = nullptr;
    for (const std::unique_ptr<Slot>& slot : slots_) {
        if (!slot->done && slot->state == SlotState::LoggingIn && slot->peer == victimPeer &&
            (oldest == nullptr || slot->since < oldest->since)) {
            oldest = slot.get();
        }
    }
    if (oldest == nullptr) {
        return;
    }
    oldest->state = SlotState::Evicted;
    metrics_.refused(limit);
    oldest->session.stopSession("closed before its login to make room for other logins");
    probeWarnings_.warn(fmt::format(
        "closed a connection of {} that had not logged in after {} ms, to make room for a "
        "connection of {}",
        victimPeer,
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                              oldest->since)
            .count(),
        peer));
}

std::string Gateway::admit(Slot& slot) {
    // The limits of the latest configuration, which a reload may have raised or lowered.
    const int maxSessions = snapshot()->config.maxSessions;
    std::lock_guard lock(mutex_);
    if (slot.state == SlotState::Evicted) {
        return "the connection was closed to make room for other logins";
    }
    if (draining_) {
        return "busy: the gateway is shutting down";
    }
    if (countLocked(SlotState::LoggedIn) >= static_cast<std::size_t>(maxSessions)) {
        metrics_.refused(GatewayMetrics::Limit::MaxSessions);
        return fmt::format("busy: the gateway already serves {} sessions", maxSessions);
    }
    slot.state = SlotState::LoggedIn;
    return {};
}

void Gateway::runSession(Slot& slot, base::TcpSocket connection, const std::string& probePeer,
                         std::shared_ptr<const GatewaySnapshot> snapshot) {
    const GatewayConfig& config = snapshot->config;
    {
        std::lock_guard lock(mutex_);
        makeRoomForLoginLocked(probePeer);
        slot.state = SlotState::LoggingIn;
        slot.since = std::chrono::steady_clock::now();
    }
    // An answer the client does not take within the idle time-out ends the session.
    connection.setSendTimeout(config.idleTimeout.count() > 0 ? config.idleTimeout
                                                             : kSendTimeoutWithoutIdle);
    connection.setNoDelay();
    WarningLimiter warnings("session " + connection.peerName());
    std::unique_ptr<base::TlsStream> tls;
    if (snapshot->tls.valid()) {
        try {
            tls = base::TlsStream::accept(snapshot->tls, connection.fd(),
                                          slot.since + config.loginTimeout, stopSignal_.fd());
        } catch (const base::TlsError& error) {
            warnings.warn(
                fmt::format("session {}: {}", connection.peerName(), logText(error.what())));
            return;
        }
    }
    try {
        Session session(
            std::move(connection), std::move(snapshot), loginThrottle_, warnings, metrics_,
            [this, &slot] { return admit(slot); }, std::move(tls), slot.since);
        const SessionSlot::Publication published = slot.session.publish(session);
        bool evicted = false;
        {
            std::lock_guard lock(mutex_);
            evicted = slot.state == SlotState::Evicted;
        }
        // stop() or a login that needed the room may have come before the session was
        // visible to them.
        if (!stopping_ && !evicted) {
            session.run();
        }
    } catch (const std::exception& error) {
        spdlog::error("session from {}: {}", probePeer, logText(error.what()));
    } catch (...) {
        // Anything else would end the process from this thread.
        spdlog::error("session from {}: ended by an unexpected failure", probePeer);
    }
}

void Gateway::reapFinished() {
    std::list<std::unique_ptr<Slot>> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = slots_.begin(); it != slots_.end();) {
            if ((*it)->done) {
                finished.push_back(std::move(*it));
                it = slots_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const std::unique_ptr<Slot>& slot : finished) {
        slot->thread.join();
    }
}

std::size_t Gateway::activeSessions() {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const std::unique_ptr<Slot>& slot : slots_) {
        count += slot->done ? 0 : 1;
    }
    return count;
}

std::size_t Gateway::openSessions() {
    std::lock_guard lock(mutex_);
    return countLocked(SlotState::LoggedIn);
}

std::size_t Gateway::loggingIn() {
    std::lock_guard lock(mutex_);
    return countLocked(SlotState::LoggingIn);
}

std::size_t Gateway::pendingHandshakes() {
    std::lock_guard lock(mutex_);
    return countLocked(SlotState::Waiting);
}

std::size_t Gateway::runningStatements() {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const std::unique_ptr<Slot>& slot : slots_) {
        count += slot->session.runningStatement() ? 1 : 0;
    }
    return count;
}

std::shared_ptr<const GatewaySnapshot> Gateway::snapshot() {
    std::lock_guard lock(snapshotMutex_);
    return snapshot_;
}

void Gateway::drain() noexcept {
    if (draining_.exchange(true)) {
        return;
    }
    // The probe loop and the session ports that still wait see draining_ and end.
    stopSignal_.notify();
}

void Gateway::stop() noexcept {
    if (stopping_.exchange(true)) {
        return;
    }
    stopSignal_.notify();
    loginThrottle_.stop();
    std::lock_guard lock(mutex_);
    for (const std::unique_ptr<Slot>& slot : slots_) {
        slot->session.stopSession();
    }
}

}  // namespace gateway
