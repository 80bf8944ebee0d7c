#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "gateway/auth/user_table.h"

namespace gateway {

// How a SQLite source's commits reach the disk (its WAL journal): Normal syncs at each
// checkpoint, so a commit survives a crash of the gateway but the last ones may be lost with
// the machine's power (the database stays sound either way); Full syncs every commit.
enum class SqliteSynchronous { Normal, Full };

// One data source the gateway offers under a name. Clients only ever name it: what reaches
// ODBC comes from the configuration alone.
struct DataSource {
    enum class Kind {
        // A whole ODBC connection string (SQLDriverConnect); the client's user and password
        // are not passed on, the string carries whatever login the database needs.
        ConnectionString,
        // A data source of the ODBC ini files (SQLConnect), opened with the client's user and
        // password, so that the database checks the login.
        OdbcDsn,
        // A SQLite database file, opened with SQLite's own library and confined to it; a
        // relative path is taken in the data folder.
        SqliteFile,
        // A PostgreSQL server through libpq: a libpq connection string or URI, host lists and
        // target_session_attrs included. Opened with the client's user and password, so that
        // the database checks the login, unless the string names a user of its own
        // (ownLogin), which is then the login of every session, as for ConnectionString.
        Postgres,
    };
    Kind kind = Kind::ConnectionString;
    std::string target;
    // For SQLite and connection-string sources, and PostgreSQL sources with a login of their
    // own: the users who may connect and their password hashes. Without a table such a source
    // accepts any login, which the gateway allows on a loopback address only (LoginPolicy).
    std::optional<UserTable> users;
    // For Postgres: the connection string names its own user.
    bool ownLogin = false;

    // True when the database checks the client's user and password (the gateway only passes
    // them on): dsn sources, and PostgreSQL sources without a login of their own.
    bool databaseChecksLogin() const {
        return kind == Kind::OdbcDsn || (kind == Kind::Postgres && !ownLogin);
    }
};

// The admin endpoint's address and port, from admin_listen.
struct AdminAddress {
    std::string host;
    std::uint16_t port = 0;

    // Parses "127.0.0.1:PORT" or "[::1]:PORT"; throws std::runtime_error saying what is wrong,
    // a host beyond loopback included.
    static AdminAddress parse(const std::string& text);
};

// GatewayConfig is every setting of the gateway, with the shipped defaults as member values.
// Filled at start-up (configuration file, then command line) and again, as a new object, at
// each reload; one is never changed once the gateway uses it, so that session threads read it
// without locks.
struct GatewayConfig {
    // Loopback only unless the configuration asks for more.
    std::string listenAddress = "127.0.0.1";
    // The probe port; 0 lets the system pick one.
    std::uint16_t port = 2550;
    // Where the embedded demo database lives; empty means the per-user default folder.
    std::filesystem::path dataDir;
    // The wire's character set (an iconv name); empty means the locale's (base::localeCharset).
    std::string encoding;
    // The offered data sources by name; none configured means the embedded "demo".
    std::map<std::string, DataSource> sources;
    // Sessions, that is connections whose client has logged in.
    int maxSessions = 64;
    // A session that sends nothing for this long is rolled back and closed; zero: never.
    std::chrono::milliseconds idleTimeout = std::chrono::minutes(30);
    // A session idle this long inside a transaction has the transaction rolled back: one that
    // only read goes on, one that wrote is ended (its client learns it from the closed
    // connection, as PostgreSQL's clients do). Zero: never.
    std::chrono::milliseconds idleInTransactionTimeout = std::chrono::minutes(10);
    // A connection whose client has not logged in this long after it came is closed; blank
    // lines and failed logins do not extend it.
    std::chrono::milliseconds loginTimeout = std::chrono::seconds(60);
    // Connections not logged in yet, from one peer address and in all. They do not count as
    // sessions; one beyond either limit closes the oldest of them (of its own address when
    // the address is at its limit, else of the address holding the most) to make room.
    int maxLoggingInPerPeer = 32;
    int maxLoggingIn = 128;
    // A statement that runs longer (its rows streamed included) is cancelled and answers
    // the error; zero: no limit.
    std::chrono::milliseconds statementTimeout{0};
    // How long a session port waits for its one connection.
    std::chrono::milliseconds acceptTimeout = std::chrono::seconds(10);
    // Probes whose session port still waits for its connection, from one peer address and in
    // all; a probe beyond either limit is refused at once. They do not count as sessions.
    int maxPendingPerPeer = 32;
    int maxPendingTotal = 128;
    // After a failed login, the peer address's next login check waits this long, doubled with
    // each further failure up to the cap; a success clears it. Zero: no delay.
    std::chrono::milliseconds loginBackoff = std::chrono::milliseconds(250);
    std::chrono::milliseconds loginBackoffMax = std::chrono::seconds(8);
    // Failed logins a minute that one address block (a /24 of IPv4, a /64 of IPv6) may have
    // in all, whatever addresses of it they come from; a login beyond is refused unchecked.
    // Zero: no budget.
    int loginBlockFailuresPerMinute = 30;
    // Password checks hashing at once; zero: the number of cores, at most four.
    int maxPasswordChecks = 0;
    std::size_t maxStatementBytes = std::size_t{1024} * 1024;
    // Limits of one answer; zero means no limit (answers stream, so memory stays bounded).
    std::uint64_t maxAnswerRows = 0;
    std::uint64_t maxAnswerBytes = 0;
    // The longest value a session reads from the database, in bytes of its text (a SQLite
    // blob: in its own bytes); a longer one answers an error. SQLite's length limit is set
    // from it, so that no longer value is even made.
    std::size_t maxValueBytes = std::size_t{64} * 1024 * 1024;
    // The SQLite ODBC driver's shared object, read from older configurations; sqlite sources
    // no longer use it.
    std::string sqliteDriver;
    // How long a SQLite statement waits for another session's lock.
    std::chrono::milliseconds sqliteBusyTimeout = std::chrono::seconds(5);
    SqliteSynchronous sqliteSynchronous = SqliteSynchronous::Normal;
    // Where SQLite writes its temporary files (sorts, temporary tables); empty: the data
    // folder.
    std::filesystem::path sqliteTempDir;
    // The most bytes a SQLite source may grow to (its max_page_count); zero: no limit.
    std::uint64_t maxSourceBytes = 0;
    // SQLite's own limits on the depth of an expression, the terms of a compound SELECT and
    // the nesting of triggers; the session threads' stack is sized for them.
    int sqliteMaxExprDepth = 1000;
    int sqliteMaxCompoundSelect = 500;
    int sqliteMaxTriggerDepth = 1000;
    // The most memory a client's statement on a SQLite source may take through the library,
    // from its preparation to the end of its rows; a statement that needs more answers an
    // error. Zero: no limit.
    std::uint64_t maxStatementMemoryBytes = std::uint64_t{512} << 20;
    // The gateway's certificate chain and private key (PEM files): with both set, the probe
    // and the session connections speak TLS only. tlsClientCa, when set, holds the
    // certificates that must have signed a client's certificate, which is then required.
    std::filesystem::path tlsCert;
    std::filesystem::path tlsKey;
    std::filesystem::path tlsClientCa;
    // Listening beyond loopback without TLS is refused unless this says otherwise.
    bool allowPlaintextNetwork = false;
    // The admin endpoint's "address:port" (HTTP: /healthz, /readyz, /metrics), on a loopback
    // address only ("127.0.0.1:9550", "[::1]:9550"); empty: no endpoint. Port 0 lets the
    // system pick one.
    std::string adminListen;
    // On SIGTERM, how long running statements may go on to their end before what is still
    // open is cancelled and rolled back.
    std::chrono::milliseconds shutdownGrace = std::chrono::seconds(10);

    // Overrides the defaults with the keys of a TOML file. Throws std::runtime_error naming
    // the file, the place in it and what is wrong.
    void loadFile(const std::filesystem::path& file);
    // The same from TOML text; source names the text in messages.
    void loadText(std::string_view text, const std::string& source);
};

}  // namespace gateway
