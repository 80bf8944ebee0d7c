#include "gateway/config/gateway_config.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "base/errno_text.h"
#include "gateway/auth/password_hash.h"

namespace gateway {

namespace {

std::string where(const std::string& source, const toml::source_region& region) {
    return fmt::format("{}:{}:{}", source, region.begin.line, region.begin.column);
}

template <typename T>
T integerKey(const toml::table& table, std::string_view key, T current, std::int64_t low,
             std::int64_t high, const std::string& source) {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
        return current;
    }
    // TOML integers only: toml++ would convert a float too, and one beyond the 64-bit range
    // is undefined behaviour in that conversion.
    const toml::value<std::int64_t>* integer = node->as_integer();
    const std::optional<std::int64_t> value =
        integer != nullptr ? std::optional<std::int64_t>(integer->get()) : std::nullopt;
    if (!value || *value < low || *value > high) {
        throw std::runtime_error(fmt::format("{}: {} must be an integer from {} to {}",
                                             where(source, node->source()), key, low, high));
    }
    return static_cast<T>(*value);
}

std::string textKey(const toml::table& table, std::string_view key, std::string current,
                    const std::string& source) {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
        return current;
    }
    const auto value = node->value<std::string>();
    if (!value) {
        throw std::runtime_error(
            fmt::format("{}: {} must be a text", where(source, node->source()), key));
    }
    return *value;
}

// A data source's users table: user name = "crypt(3) hash". Every hash is checked here, so
// that a hash that could never match is a start-up error rather than a login refused later.
UserTable usersOf(const toml::node& node, std::string_view sourceName, DataSource::Kind kind,
                  const std::string& source) {
    const std::string place = where(source, node.source());
    if (kind == DataSource::Kind::OdbcDsn) {
        throw std::runtime_error(fmt::format(
            "{}: data source {} is an ODBC data source, whose database checks the login itself; "
            "users belongs to sqlite and connection sources only",
            place, sourceName));
    }
    const toml::table* table = node.as_table();
    if (table == nullptr) {
        throw std::runtime_error(fmt::format(
            "{}: {}.users must be a table of user names and password hashes", place, sourceName));
    }
    std::map<std::string, std::string> hashes;
    for (const auto& [user, hashNode] : *table) {
        const std::string userPlace = where(source, hashNode.source());
        const auto hash = hashNode.value<std::string>();
        if (!hash) {
            throw std::runtime_error(
                fmt::format("{}: the password hash of user {} of data source {} must be a text",
                            userPlace, user.str(), sourceName));
        }
        if (const std::string problem = PasswordHash::problem(*hash); !problem.empty()) {
            throw std::runtime_error(
                fmt::format("{}: the password hash of user {} of data source {} is refused: {}",
                            userPlace, user.str(), sourceName, problem));
        }
        hashes.emplace(std::string(user.str()), *hash);
    }
    return UserTable(std::move(hashes));
}

}  // namespace

void GatewayConfig::loadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error(fmt::format("cannot read the configuration {}: {}", file.string(),
                                             base::errnoText(errno)));
    }
    std::ostringstream text;
    text << in.rdbuf();
    loadText(text.str(), file.string());
}

void GatewayConfig::loadText(std::string_view text, const std::string& source) {
    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error& error) {
        throw std::runtime_error(
            fmt::format("{}: {}", where(source, error.source()), error.description()));
    }
    static const char* const kKnown[] = {"listen",
                                         "port",
                                         "data_dir",
                                         "encoding",
                                         "max_sessions",
                                         "idle_timeout_s",
                                         "idle_in_transaction_timeout_s",
                                         "login_timeout_s",
                                         "max_logging_in_per_peer",
                                         "max_logging_in",
                                         "accept_timeout_ms",
                                         "max_pending_per_peer",
                                         "max_pending_handshakes",
                                         "login_backoff_ms",
                                         "login_backoff_max_ms",
                                         "login_block_failures_per_min",
                                         "max_password_checks",
                                         "max_statement_bytes",
                                         "max_answer_rows",
                                         "max_answer_bytes",
                                         "max_value_bytes",
                                         "sqlite_driver",
                                         "sqlite_busy_timeout_ms",
                                         "sqlite_synchronous",
                                         "sqlite_temp_dir",
                                         "max_statement_memory_bytes",
                                         "max_source_bytes",
                                         "sqlite_max_expr_depth",
                                         "sqlite_max_compound_select",
                                         "sqlite_max_trigger_depth",
                                         "statement_timeout_s",
                                         "sources"};
    for (const auto& [key, node] : root) {
        if (std::find(std::begin(kKnown), std::end(kKnown), key.str()) == std::end(kKnown)) {
            throw std::runtime_error(
                fmt::format("{}: unknown key {}", where(source, node.source()), key.str()));
        }
    }
    listenAddress = textKey(root, "listen", listenAddress, source);
    port = integerKey<std::uint16_t>(root, "port", port, 0, 65535, source);
    dataDir = textKey(root, "data_dir", dataDir.string(), source);
    encoding = textKey(root, "encoding", encoding, source);
    maxSessions = integerKey<int>(root, "max_sessions", maxSessions, 1, 100000, source);
    idleTimeout = std::chrono::seconds(integerKey<std::int64_t>(
        root, "idle_timeout_s",
        std::chrono::duration_cast<std::chrono::seconds>(idleTimeout).count(), 0, 1'000'000'000,
        source));
    idleInTransactionTimeout = std::chrono::seconds(integerKey<std::int64_t>(
        root, "idle_in_transaction_timeout_s",
        std::chrono::duration_cast<std::chrono::seconds>(idleInTransactionTimeout).count(), 0,
        1'000'000'000, source));
    loginTimeout = std::chrono::seconds(integerKey<std::int64_t>(
        root, "login_timeout_s",
        std::chrono::duration_cast<std::chrono::seconds>(loginTimeout).count(), 1, 86'400, source));
    maxLoggingInPerPeer =
        integerKey<int>(root, "max_logging_in_per_peer", maxLoggingInPerPeer, 1, 100000, source);
    maxLoggingIn = integerKey<int>(root, "max_logging_in", maxLoggingIn, 1, 100000, source);
    statementTimeout = std::chrono::seconds(integerKey<std::int64_t>(
        root, "statement_timeout_s",
        std::chrono::duration_cast<std::chrono::seconds>(statementTimeout).count(), 0,
        1'000'000'000, source));
    acceptTimeout = std::chrono::milliseconds(integerKey<std::int64_t>(
        root, "accept_timeout_ms", acceptTimeout.count(), 1, 3'600'000, source));
    maxPendingPerPeer =
        integerKey<int>(root, "max_pending_per_peer", maxPendingPerPeer, 1, 100000, source);
    maxPendingTotal =
        integerKey<int>(root, "max_pending_handshakes", maxPendingTotal, 1, 100000, source);
    loginBackoff = std::chrono::milliseconds(integerKey<std::int64_t>(
        root, "login_backoff_ms", loginBackoff.count(), 0, 3'600'000, source));
    loginBackoffMax = std::chrono::milliseconds(integerKey<std::int64_t>(
        root, "login_backoff_max_ms", loginBackoffMax.count(), 0, 3'600'000, source));
    loginBlockFailuresPerMinute = integerKey<int>(
        root, "login_block_failures_per_min", loginBlockFailuresPerMinute, 0, 1'000'000, source);
    maxPasswordChecks =
        integerKey<int>(root, "max_password_checks", maxPasswordChecks, 0, 1024, source);
    maxStatementBytes = integerKey<std::size_t>(root, "max_statement_bytes", maxStatementBytes, 16,
                                                std::int64_t{1} << 40, source);
    maxAnswerRows = integerKey<std::uint64_t>(root, "max_answer_rows", maxAnswerRows, 0,
                                              std::int64_t{1} << 62, source);
    maxAnswerBytes = integerKey<std::uint64_t>(root, "max_answer_bytes", maxAnswerBytes, 0,
                                               std::int64_t{1} << 62, source);
    // SQLite's length limit is an int.
    maxValueBytes = integerKey<std::size_t>(root, "max_value_bytes", maxValueBytes, 1,
                                            std::numeric_limits<int>::max(), source);
    sqliteDriver = textKey(root, "sqlite_driver", sqliteDriver, source);
    sqliteBusyTimeout = std::chrono::milliseconds(integerKey<std::int64_t>(
        root, "sqlite_busy_timeout_ms", sqliteBusyTimeout.count(), 0, 3'600'000, source));
    sqliteTempDir = textKey(root, "sqlite_temp_dir", sqliteTempDir.string(), source);
    maxSourceBytes = integerKey<std::uint64_t>(root, "max_source_bytes", maxSourceBytes, 0,
                                               std::int64_t{1} << 62, source);
    // The upper bounds are SQLite's usual compile-time maximums, above which the library would
    // silently keep its own.
    sqliteMaxExprDepth =
        integerKey<int>(root, "sqlite_max_expr_depth", sqliteMaxExprDepth, 1, 1000, source);
    sqliteMaxCompoundSelect = integerKey<int>(root, "sqlite_max_compound_select",
                                              sqliteMaxCompoundSelect, 1, 500, source);
    sqliteMaxTriggerDepth =
        integerKey<int>(root, "sqlite_max_trigger_depth", sqliteMaxTriggerDepth, 1, 1000, source);
    maxStatementMemoryBytes =
        integerKey<std::uint64_t>(root, "max_statement_memory_bytes", maxStatementMemoryBytes, 0,
                                  std::int64_t{1} << 62, source);
    const std::string synchronous =
        textKey(root, "sqlite_synchronous",
                sqliteSynchronous == SqliteSynchronous::Full ? "full" : "normal", source);
    if (synchronous == "normal") {
        sqliteSynchronous = SqliteSynchronous::Normal;
    } else if (synchronous == "full") {
        sqliteSynchronous = SqliteSynchronous::Full;
    } else {
        throw std::runtime_error(
            fmt::format("{}: sqlite_synchronous must be \"normal\" or \"full\"",
                        where(source, root.get("sqlite_synchronous")->source())));
    }

    const toml::node* sourcesNode = root.get("sources");
    if (sourcesNode == nullptr) {
        return;
    }
    const toml::table* table = sourcesNode->as_table();
    if (table == nullptr) {
        throw std::runtime_error(fmt::format("{}: sources must be a table of data sources",
                                             where(source, sourcesNode->source())));
    }
    for (const auto& [name, node] : *table) {
        const toml::table* entry = node.as_table();
        const std::string place = where(source, node.source());
        const toml::node* usersNode = entry == nullptr ? nullptr : entry->get("users");
        if (entry == nullptr || entry->size() != (usersNode == nullptr ? 1u : 2u)) {
            throw std::runtime_error(fmt::format(
                "{}: data source {} needs exactly one of connection, dsn or sqlite (and may have "
                "users)",
                place, name.str()));
        }
        auto first = entry->cbegin();
        if (first->first == "users") {
            ++first;
        }
        const toml::key& kindKey = first->first;
        const toml::node& value = first->second;
        DataSource dataSource;
        if (kindKey == "connection") {
            dataSource.kind = DataSource::Kind::ConnectionString;
        } else if (kindKey == "dsn") {
            dataSource.kind = DataSource::Kind::OdbcDsn;
        } else if (kindKey == "sqlite") {
            dataSource.kind = DataSource::Kind::SqliteFile;
        } else {
            throw std::runtime_error(
                fmt::format("{}: data source {} has {}; it needs connection, dsn or sqlite", place,
                            name.str(), kindKey.str()));
        }
        const auto target = value.value<std::string>();
        if (!target || target->empty()) {
            throw std::runtime_error(fmt::format("{}: {}.{} must be a text that is not empty",
                                                 place, name.str(), kindKey.str()));
        }
        dataSource.target = *target;
        if (usersNode != nullptr) {
            dataSource.users = usersOf(*usersNode, name.str(), dataSource.kind, source);
        }
        sources[std::string(name.str())] = std::move(dataSource);
    }
}

}  // namespace gateway
