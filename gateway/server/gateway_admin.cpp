// The gateway's operations for its operators: reloading the configuration, readiness and the
// admin endpoint.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/charset.h"
#include "gateway/backend/open_connection.h"
#include "gateway/log/log_text.h"
#include "gateway/server/admin_endpoint.h"
#include "gateway/server/gateway.h"
#include "gateway/server/login_policy.h"
#include "gateway/wire/wire_codec.h"

namespace gateway {

namespace {

// How long /readyz waits for a data source to open.
constexpr std::chrono::seconds kReadyTimeout(3);

// A setting that only a restart can change: its key, and whether two configurations differ
// in it; keep() gives next the running value.
struct RestartOnly {
    const char* key;
    std::function<bool(const GatewayConfig&, const GatewayConfig&)> differs;
    std::function<void(const GatewayConfig& running, GatewayConfig& next)> keep;
};

template <typename T>
RestartOnly restartOnly(const char* key, T GatewayConfig::*member) {
    return {key,
            [member](const GatewayConfig& a, const GatewayConfig& b) {
                return !(a.*member == b.*member);
            },
            [member](const GatewayConfig& running, GatewayConfig& next) {
                next.*member = running.*member;
            }};
}

// The sockets are bound, the data folder and SQLite's temporary folder set, the password
// checks and the login throttle sized and the admin endpoint bound once, at start-up. The TLS
// context is made again by every reload, from certificates read again.
const std::vector<RestartOnly>& restartOnlySettings() {
    static const std::vector<RestartOnly> settings = {
        restartOnly("listen", &GatewayConfig::listenAddress),
        restartOnly("port", &GatewayConfig::port),
        restartOnly("data_dir", &GatewayConfig::dataDir),
        restartOnly("sqlite_temp_dir", &GatewayConfig::sqliteTempDir),
        restartOnly("admin_listen", &GatewayConfig::adminListen),
        restartOnly("max_password_checks", &GatewayConfig::maxPasswordChecks),
        restartOnly("login_backoff_ms", &GatewayConfig::loginBackoff),
        restartOnly("login_backoff_max_ms", &GatewayConfig::loginBackoffMax),
        restartOnly("login_block_failures_per_min", &GatewayConfig::loginBlockFailuresPerMinute),
    };
    return settings;
}

std::string joined(const std::vector<std::string>& names) {
    return names.empty() ? std::string("none") : fmt::format("{}", fmt::join(names, ", "));
}

// Opens one connection to source, as a session would, with no login (a database that refuses
// the empty login has still answered). Empty when it worked, else why not.
std::string reachSource(const DataSource& source, const GatewayConfig& config) {
    try {
        openConnection(source, config, "", "");
    } catch (const DatabaseError& error) {
        if (source.databaseChecksLogin() && error.sqlState().rfind("28", 0) == 0) {
            return {};
        }
        return error.what();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

}  // namespace

const std::vector<const char*>& Gateway::restartOnlyKeys() {
    static const std::vector<const char*> keys = [] {
        std::vector<const char*> names;
        for (const RestartOnly& setting : restartOnlySettings()) {
            names.push_back(setting.key);
        }
        return names;
    }();
    return keys;
}

bool Gateway::reload(GatewayConfig next) {
    const std::shared_ptr<const GatewaySnapshot> running = snapshot();
    std::vector<std::string> kept;
    for (const RestartOnly& setting : restartOnlySettings()) {
        if (setting.differs(running->config, next)) {
            kept.emplace_back(setting.key);
            setting.keep(running->config, next);
        }
    }
    if (!kept.empty()) {
        spdlog::warn("reload: {} changed, which takes a restart: the running value stays",
                     joined(kept));
    }
    auto fresh = std::make_shared<GatewaySnapshot>();
    try {
        LoginPolicy::check(next);
        if (next.encoding.empty()) {
            next.encoding = base::localeCharset();
        }
        const WireCodec check(next.encoding);
        fresh->sources = resolveSources(next, false);
        // Certificates that cannot be read refuse the reload as a whole.
        fresh->tls = makeTls(next);
    } catch (const std::exception& error) {
        metrics_.reloaded(false);
        spdlog::error("reload refused, the running configuration stays: {}", logText(error.what()));
        return false;
    }
    fresh->config = std::move(next);
    std::vector<std::string> added;
    std::vector<std::string> removed;
    for (const auto& [name, source] : fresh->sources) {
        if (running->sources.count(name) == 0) {
            added.push_back(name);
        }
    }
    for (const auto& [name, source] : running->sources) {
        if (fresh->sources.count(name) == 0) {
            removed.push_back(name);
        }
    }
    {
        std::lock_guard lock(snapshotMutex_);
        snapshot_ = std::move(fresh);
    }
    metrics_.reloaded(true);
    spdlog::info(
        "configuration reloaded: data sources added: {}; removed: {}; open sessions keep the "
        "configuration they started with",
        joined(added), joined(removed));
    return true;
}

std::string Gateway::unreadySources() {
    const std::shared_ptr<const GatewaySnapshot> current = snapshot();
    // Each source on a thread of its own, so that one that hangs costs the time-out once; a
    // check still running past it is left to end by itself, holding what it uses.
    struct Checks {
        std::mutex mutex;
        std::condition_variable done;
        std::map<std::string, std::string> failures;
        std::size_t finished = 0;
    };
    auto checks = std::make_shared<Checks>();
    std::size_t started = 0;
    for (const auto& entry : current->sources) {
        const std::string& name = entry.first;
        try {
            // The source lives in current, which the thread holds.
            std::thread([checks, current, name, source = &entry.second] {
                std::string failure = reachSource(*source, current->config);
                const std::lock_guard lock(checks->mutex);
                if (!failure.empty()) {
                    checks->failures[name] = std::move(failure);
                }
                ++checks->finished;
                checks->done.notify_all();
            }).detach();
            ++started;
        } catch (const std::system_error& error) {
            const std::lock_guard lock(checks->mutex);
            checks->failures[name] = fmt::format("cannot start its check: {}", error.what());
        }
    }
    std::unique_lock lock(checks->mutex);
    const bool allDone =
        checks->done.wait_for(lock, kReadyTimeout, [&] { return checks->finished == started; });
    std::string text;
    for (const auto& [name, failure] : checks->failures) {
        text += fmt::format("data source {}: {}\n", name, logText(failure));
    }
    if (!allDone) {
        text += fmt::format("{} data sources did not answer within {} s\n",
                            started - checks->finished, kReadyTimeout.count());
    }
    return text;
}

void Gateway::startAdminEndpoint(const AdminAddress& address) {
    AdminEndpoint::Handlers handlers;
    handlers.metrics = [this] {
        GatewayMetrics::Gauges gauges;
        gauges.sessions = openSessions();
        gauges.loggingIn = loggingIn();
        gauges.pendingHandshakes = pendingHandshakes();
        gauges.runningStatements = runningStatements();
        return metrics_.render(gauges);
    };
    handlers.unready = [this] { return unreadySources(); };
    admin_ = std::make_unique<AdminEndpoint>(address, std::move(handlers));
}

std::uint16_t Gateway::adminPort() const {
    return admin_ ? admin_->port() : 0;
}

}  // namespace gateway
