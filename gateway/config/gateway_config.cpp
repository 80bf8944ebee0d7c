/*
 * Reads the gateway's TOML configuration into the fields of a GatewayConfig, checking every value
 * on the way. loadFile hands a file's text to loadText, which parses it and looks up each
 * top-level key in a map of Reader functions; each Reader checks one value and writes it through a
 * reference to the member it fills. The sources table goes through readSources, which settles each
 * data source's kind and target before its users are read. Failures leave as std::runtime_error,
 * and those about the configuration's text carry the place they come from. The admin address has
 * its own parser, run here only as a check.
 */
#include "gateway/config/gateway_config.h"

#include <fmt/format.h>
#include <libpq-fe.h>
#include <toml++/toml.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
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

// How the value of one key is checked and stored: node is the key's value, key its name and
// place where it stands, for the messages.
using Reader =
    std::function<void(const toml::node& node, std::string_view key, const std::string& place)>;

// The numeric Readers go through here. Both bounds are inclusive: with 0 and 65535, 65535 is
// returned and 65536 throws.
std::int64_t integerIn(const toml::node& node, std::string_view key, const std::string& place,
                       std::int64_t low, std::int64_t high) {
    // TOML integers only: toml++ would convert a float too, and one beyond the 64-bit range
    // is undefined behaviour in that conversion.
    const toml::value<std::int64_t>* integer = node.as_integer();
    // A null integer means the value has another TOML type, so 5.0 or "5" is refused with the same
    // message as a number out of range. The null test must stay first, as the others dereference
    // it.
    if (integer == nullptr || integer->get() < low || integer->get() > high) {
        throw std::runtime_error(
            fmt::format("{}: {} must be an integer from {} to {}", place, key, low, high));
    }
    return integer->get();
}

// Makes a Reader for a numeric member. The cast to T is unchecked, so the bounds given here must
// themselves fit T; otherwise a value that passes the range check would be changed when stored.
template <typename T>
Reader integer(T& target, std::int64_t low, std::int64_t high) {
    // The Reader holds a reference to the member, not a copy, so it must not outlive the
    // configuration object it fills.
    return [&target, low, high](const toml::node& node, std::string_view key,
                                const std::string& place) {
        target = static_cast<T>(integerIn(node, key, place, low, high));
    };
}

// An integer of Unit (seconds, milliseconds) into a duration in milliseconds.
template <typename Unit>
Reader duration(std::chrono::milliseconds& target, std::int64_t low, std::int64_t high) {
    // The bounds count in Unit, before conversion: a key in seconds set to 30 is checked as 30 and
    // stored as 30000 ms. Unit has to convert to milliseconds without loss for the assignment to
    // compile.
    return [&target, low, high](const toml::node& node, std::string_view key,
                                const std::string& place) {
        target = Unit(integerIn(node, key, place, low, high));
    };
}

std::string textIn(const toml::node& node, std::string_view key, const std::string& place) {
    // An empty text counts as a text and is returned; a reader for which empty is special has to
    // test for it itself.
    const auto value = node.value<std::string>();
    if (!value) {
        throw std::runtime_error(fmt::format("{}: {} must be a text", place, key));
    }
    return *value;
}

// T can be any type that a std::string can be assigned to, so one template serves every plain text
// key.
template <typename T>
Reader textOf(T& target) {
    return [&target](const toml::node& node, std::string_view key, const std::string& place) {
        target = textIn(node, key, place);
    };
}

Reader flagOf(bool& target) {
    return [&target](const toml::node& node, std::string_view key, const std::string& place) {
        const auto value = node.value<bool>();
        // toml++ converts an integer to bool in value(), so the type is tested as well: 1 is
        // refused rather than read as true.
        if (!value || !node.is_boolean()) {
            throw std::runtime_error(fmt::format("{}: {} must be true or false", place, key));
        }
        target = *value;
    };
}

// A data source's users table: user name = "crypt(3) hash". Every hash is checked here, so
// that a hash that could never match is a start-up error rather than a login refused later.
UserTable usersOf(const toml::node& node, std::string_view sourceName, const DataSource& dataSource,
                  const std::string& source) {
    // The two refusals below come before the table is looked at, so a users entry on a source
    // whose database checks logins is reported as misplaced, however well formed it is.
    const std::string place = where(source, node.source());
    if (dataSource.kind == DataSource::Kind::OdbcDsn) {
        throw std::runtime_error(fmt::format(
            "{}: data source {} is an ODBC data source, whose database checks the login itself; "
            "users belongs to sqlite and connection sources only",
            place, sourceName));
    }
    if (dataSource.databaseChecksLogin()) {
        throw std::runtime_error(fmt::format(
            "{}: data source {} is a postgres source whose connection string names no user, so "
            "the database checks each client's login itself; users belongs to a postgres source "
            "only when its connection string names the user that every session logs in as",
            place, sourceName));
    }
    const toml::table* table = node.as_table();
    if (table == nullptr) {
        throw std::runtime_error(fmt::format(
            "{}: {}.users must be a table of user names and password hashes", place, sourceName));
    }
    std::map<std::string, std::string> hashes;
    for (const auto& [user, hashNode] : *table) {
        // The place is taken again for each user, so a message points at the faulty hash and not
        // at the start of the table.
        const std::string userPlace = where(source, hashNode.source());
        // An unquoted user name with a dot, as a.b = "...", is a nested table in TOML; it yields
        // no text here and is refused, so such names need quotes.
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
        // TOML forbids a key twice in one table, so emplace cannot meet a user that is already
        // there and silently drop the second hash.
        hashes.emplace(std::string(user.str()), *hash);
    }
    return UserTable(std::move(hashes));
}

// Whether a postgres source's connection string names a user of its own, as libpq reads it
// (its user keyword, or the user of a URI). A string that libpq cannot read is refused here,
// so that it is a start-up error rather than every session's failure.
bool namesUser(const std::string& conninfo, const std::string& place, std::string_view name) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (options == nullptr) {
        // libpq leaves the error null when it could not allocate even the message. The text is
        // copied before PQfreemem releases it, since the exception is built afterwards.
        std::string reason = error != nullptr ? error : "out of memory";
        PQfreemem(error);
        // libpq ends its messages with a newline, which would break the one-line error.
        while (!reason.empty() && reason.back() == '\n') {
            reason.pop_back();
        }
        throw std::runtime_error(
            fmt::format("{}: {}.postgres is not a connection string that libpq reads: {}", place,
                        name, reason));
    }
    // PQconninfoParse fills in no defaults, so val is null for a keyword the string leaves out,
    // and a user from the environment does not count. "host=db user=app" gives true; "host=db" and
    // "host=db user=''" give false.
    bool named = false;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        named = named || (std::string_view(option->keyword) == "user" && option->val != nullptr &&
                          option->val[0] != '\0');
    }
    // The array belongs to libpq and must be freed on the way out; nothing in the loop above
    // throws, so this line is always reached.
    PQconninfoFree(options);
    return named;
}

// The table of data sources; place is where it stands in source.
void readSources(std::map<std::string, DataSource>& sources, const toml::node& sourcesNode,
                 const std::string& place, const std::string& source) {
    const toml::table* table = sourcesNode.as_table();
    if (table == nullptr) {
        throw std::runtime_error(fmt::format("{}: sources must be a table of data sources", place));
    }
    for (const auto& [name, node] : *table) {
        const toml::table* entry = node.as_table();
        // Hides the parameter of the same name: from here on messages point at this one data
        // source, not at the whole sources table.
        const std::string place = where(source, node.source());
        const toml::node* usersNode = entry == nullptr ? nullptr : entry->get("users");
        // With users there must be two entries, without it one. So { sqlite = "a.db" } passes,
        // while { sqlite, dsn } and { users } alone are refused. The null test comes first because
        // size() needs a table.
        if (entry == nullptr || entry->size() != (usersNode == nullptr ? 1u : 2u)) {
            throw std::runtime_error(
                fmt::format("{}: data source {} needs exactly one of connection, dsn, postgres or "
                            "sqlite (and may "
                            "have users)",
                            place, name.str()));
        }
        // The size check guarantees an entry besides users, so neither reading the first one nor
        // stepping past users can reach the end of the table.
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
        } else if (kindKey == "postgres") {
            dataSource.kind = DataSource::Kind::Postgres;
        } else {
            throw std::runtime_error(fmt::format(
                "{}: data source {} has {}; it needs connection, dsn, postgres or sqlite", place,
                name.str(), kindKey.str()));
        }
        const auto target = value.value<std::string>();
        // A value that is not a text and an empty text are refused alike, so a stored source
        // always has a target.
        if (!target || target->empty()) {
            throw std::runtime_error(fmt::format("{}: {}.{} must be a text that is not empty",
                                                 place, name.str(), kindKey.str()));
        }
        dataSource.target = *target;
        if (dataSource.kind == DataSource::Kind::Postgres) {
            // Must be settled before usersOf runs below, because whether a postgres source may
            // have users depends on its connection string naming one.
            dataSource.ownLogin = namesUser(*target, place, name.str());
        }
        if (usersNode != nullptr) {
            dataSource.users = usersOf(*usersNode, name.str(), dataSource, source);
        }
        // Stored only once all its checks have passed. A source of the same name already in the
        // map, as from an earlier load, is replaced; others stay.
        sources[std::string(name.str())] = std::move(dataSource);
    }
}

}  // namespace

// Splits address:port and accepts loopback hosts only. The host is returned without brackets:
// "[::1]:9550" gives host ::1 and port 9550.
AdminAddress AdminAddress::parse(const std::string& text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        throw std::runtime_error(
            fmt::format("admin_listen \"{}\" must read address:port, as 127.0.0.1:9550", text));
    }
    AdminAddress address;
    address.host = text.substr(0, colon);
    if (address.host.size() > 2 && address.host.front() == '[' && address.host.back() == ']') {
        address.host = address.host.substr(1, address.host.size() - 2);
    }
    const std::string portText = text.substr(colon + 1);
    // The order matters: at most five characters, all digits, means std::stoi sees 99999 at most
    // and can neither overflow nor throw. The digit test also refuses "+80" and " 80", which stoi
    // would take.
    if (portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(),
                     [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(portText) > 65535) {
        throw std::runtime_error(
            fmt::format("admin_listen \"{}\": the port must be a number from 0 to 65535", text));
    }
    address.port = static_cast<std::uint16_t>(std::stoi(portText));
    // The endpoint has no login: it answers on this machine only.
    const bool loopback = address.host == "::1" || address.host.rfind("127.", 0) == 0;
    // The prefix test alone would let a host name such as 127.example through, which could resolve
    // to any address; requiring digits and dots leaves numeric addresses only. ::1 fails this test
    // and is excepted below.
    const bool dotted = std::all_of(address.host.begin(), address.host.end(),
                                    [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    if (!loopback || (address.host != "::1" && !dotted)) {
        throw std::runtime_error(fmt::format(
            "admin_listen \"{}\": the admin endpoint has no login and listens on a loopback "
            "address only (127.0.0.1 or [::1])",
            text));
    }
    return address;
}

void GatewayConfig::loadFile(const std::filesystem::path& file) {
    // Binary mode keeps the bytes as they are on disk, with no translation of line ends before the
    // parser sees them.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error(fmt::format("cannot read the configuration {}: {}", file.string(),
                                             base::errnoText(errno)));
    }
    std::ostringstream text;
    text << in.rdbuf();
    // The file's path becomes the source name, the first part of every place in an error message.
    loadText(text.str(), file.string());
}

// May be called directly with text from elsewhere; source serves only to name it in messages.
// Values are stored as they are read, so after a throw the keys handled before the faulty one have
// already changed the configuration.
void GatewayConfig::loadText(std::string_view text, const std::string& source) {
    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error& error) {
        // The parser's own exception is turned into std::runtime_error with the same form of
        // place, so callers handle syntax errors and bad values alike.
        throw std::runtime_error(
            fmt::format("{}: {}", where(source, error.source()), error.description()));
    }
    // 2^62, half the range of a signed 64-bit integer, leaves room to add to a limit without
    // overflow.
    constexpr std::int64_t kLarge = std::int64_t{1} << 62;
    // As milliseconds this is 10^12, far inside 64 bits, so the conversion in duration() cannot
    // overflow.
    constexpr std::int64_t kSeconds = 1'000'000'000;
    constexpr std::int64_t kHourMs = 3'600'000;
    // Every key the file may hold, each with its checks and its place in the configuration.
    const std::map<std::string_view, Reader> readers = {
        {"listen", textOf(listenAddress)},
        {"port", integer(port, 0, 65535)},
        {"data_dir", textOf(dataDir)},
        {"encoding", textOf(encoding)},
        {"max_sessions", integer(maxSessions, 1, 100000)},
        {"idle_timeout_s", duration<std::chrono::seconds>(idleTimeout, 0, kSeconds)},
        {"idle_in_transaction_timeout_s",
         duration<std::chrono::seconds>(idleInTransactionTimeout, 0, kSeconds)},
        {"login_timeout_s", duration<std::chrono::seconds>(loginTimeout, 1, 86'400)},
        {"max_logging_in_per_peer", integer(maxLoggingInPerPeer, 1, 100000)},
        {"max_logging_in", integer(maxLoggingIn, 1, 100000)},
        {"statement_timeout_s", duration<std::chrono::seconds>(statementTimeout, 0, kSeconds)},
        {"accept_timeout_ms", duration<std::chrono::milliseconds>(acceptTimeout, 1, kHourMs)},
        {"max_pending_per_peer", integer(maxPendingPerPeer, 1, 100000)},
        {"max_pending_handshakes", integer(maxPendingTotal, 1, 100000)},
        {"login_backoff_ms", duration<std::chrono::milliseconds>(loginBackoff, 0, kHourMs)},
        {"login_backoff_max_ms", duration<std::chrono::milliseconds>(loginBackoffMax, 0, kHourMs)},
        {"login_block_failures_per_min", integer(loginBlockFailuresPerMinute, 0, 1'000'000)},
        {"max_password_checks", integer(maxPasswordChecks, 0, 1024)},
        {"max_statement_bytes", integer(maxStatementBytes, 16, std::int64_t{1} << 40)},
        {"max_answer_rows", integer(maxAnswerRows, 0, kLarge)},
        {"max_answer_bytes", integer(maxAnswerBytes, 0, kLarge)},
        // SQLite's length limit is an int.
        {"max_value_bytes", integer(maxValueBytes, 1, std::numeric_limits<int>::max())},
        {"sqlite_driver", textOf(sqliteDriver)},
        {"sqlite_busy_timeout_ms",
         duration<std::chrono::milliseconds>(sqliteBusyTimeout, 0, kHourMs)},
        {"sqlite_synchronous",
         [this](const toml::node& node, std::string_view key, const std::string& place) {
             const std::string value = textIn(node, key, place);
             // The match is exact and case-sensitive, so "FULL" is refused. As only two values get
             // past it, the choice below needs no third case.
             if (value != "normal" && value != "full") {
                 throw std::runtime_error(
                     fmt::format("{}: {} must be \"normal\" or \"full\"", place, key));
             }
             sqliteSynchronous =
                 value == "full" ? SqliteSynchronous::Full : SqliteSynchronous::Normal;
         }},
        {"sqlite_temp_dir", textOf(sqliteTempDir)},
        {"max_statement_memory_bytes", integer(maxStatementMemoryBytes, 0, kLarge)},
        {"max_source_bytes", integer(maxSourceBytes, 0, kLarge)},
        // The upper bounds are SQLite's usual compile-time maximums, above which the library
        // would silently keep its own.
        {"sqlite_max_expr_depth", integer(sqliteMaxExprDepth, 1, 1000)},
        {"sqlite_max_compound_select", integer(sqliteMaxCompoundSelect, 1, 500)},
        {"sqlite_max_trigger_depth", integer(sqliteMaxTriggerDepth, 1, 1000)},
        {"tls_cert", textOf(tlsCert)},
        {"tls_key", textOf(tlsKey)},
        {"tls_client_ca", textOf(tlsClientCa)},
        {"allow_plaintext_network", flagOf(allowPlaintextNetwork)},
        {"admin_listen",
         [this](const toml::node& node, std::string_view key, const std::string& place) {
             const std::string value = textIn(node, key, place);
             if (!value.empty()) {
                 try {
                     // Run for its checks alone: the parsed address is dropped and the text is
                     // what gets stored. An empty text skips the check.
                     AdminAddress::parse(value);
                 } catch (const std::runtime_error& error) {
                     // parse() knows nothing of the file, so its message is thrown again with the
                     // place in front.
                     throw std::runtime_error(fmt::format("{}: {}", place, error.what()));
                 }
             }
             adminListen = value;
         }},
        {"shutdown_grace_s", duration<std::chrono::seconds>(shutdownGrace, 0, 86'400)},
        {"sources",
         [this, &source](const toml::node& node, std::string_view, const std::string& place) {
             readSources(sources, node, place, source);
         }},
    };
    // Goes by the keys in the text, not by the readers, so a key left out keeps the value its
    // member already had; an empty text changes nothing.
    for (const auto& [key, node] : root) {
        const std::string place = where(source, node.source());
        const auto reader = readers.find(key.str());
        // An unknown key is an error rather than ignored, so a misspelt limit cannot go unnoticed
        // while the default stays in force.
        if (reader == readers.end()) {
            throw std::runtime_error(fmt::format("{}: unknown key {}", place, key.str()));
        }
        reader->second(node, key.str(), place);
    }
}

}  // namespace gateway
