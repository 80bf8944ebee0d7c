/*
 * Loads configuration texts and files into a GatewayConfig and checks the fields they set, or the
 * error they raise. The tests share no state: those that load start from a newly built object,
 * which holds the defaults, and load into it once. The second argument of loadText is the name
 * that errors give for the source of the text. Accepted input comes first, from the defaults
 * through the kinds of data source to the shipped example; a table of faulty texts follows, each
 * paired with a part of the message it must produce.
 */
#include "gateway/config/gateway_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "gateway/auth/password_hash.h"

namespace gateway {
namespace {

using testing::HasSubstr;

TEST(GatewayConfig, DefaultsListenOnLoopbackOnly) {
    const GatewayConfig config;
    EXPECT_EQ(config.listenAddress, "127.0.0.1");
    EXPECT_EQ(config.port, 2550);
    EXPECT_EQ(config.maxSessions, 64);
    EXPECT_EQ(config.maxStatementBytes, 1024u * 1024u);
    EXPECT_TRUE(config.sources.empty());
}

TEST(GatewayConfig, ReadsEveryKeyAndTheThreeKindsOfDataSource) {
    GatewayConfig config;
    // The plain keys have to stand before [sources]: in TOML a key after a table header belongs to
    // that table. Where the test above shows a default, as for port (2550) or max_sessions (64),
    // the value here differs from it, so a key that was read but not stored would be noticed.
    config.loadText(R"(
listen = "0.0.0.0"
port = 0
encoding = "SHIFT_JIS"
max_sessions = 3
idle_timeout_s = 60
idle_in_transaction_timeout_s = 45
login_timeout_s = 20
max_logging_in_per_peer = 4
max_logging_in = 9
login_block_failures_per_min = 12
accept_timeout_ms = 250
max_pending_per_peer = 2
max_pending_handshakes = 7
login_backoff_ms = 40
login_backoff_max_ms = 900
max_password_checks = 3
max_statement_bytes = 4096
max_answer_rows = 10
max_answer_bytes = 5000
max_value_bytes = 3000
sqlite_driver = "/opt/odbc/libsqlite3odbc.so"
sqlite_busy_timeout_ms = 100
sqlite_synchronous = "full"
sqlite_temp_dir = "/var/tmp/gw"
max_source_bytes = 1073741824
max_statement_memory_bytes = 1048576
sqlite_max_expr_depth = 200
sqlite_max_compound_select = 50
sqlite_max_trigger_depth = 10
statement_timeout_s = 30
tls_cert = "/etc/gw/cert.pem"
tls_key = "/etc/gw/key.pem"
tls_client_ca = "/etc/gw/clients.pem"
allow_plaintext_network = true
admin_listen = "[::1]:9550"
shutdown_grace_s = 25

[sources]
sales = { dsn = "pgsales" }
local = { sqlite = "local.db" }
[sources.maria]
connection = "DRIVER=MariaDB;SERVER=localhost;DATABASE=shop"
)",
                    "test.toml");
    EXPECT_EQ(config.listenAddress, "0.0.0.0");
    // Zero is a value like any other in the range 0 to 65535 and must not be taken for a missing
    // key, which would leave 2550.
    EXPECT_EQ(config.port, 0);
    EXPECT_EQ(config.encoding, "SHIFT_JIS");
    EXPECT_EQ(config.maxSessions, 3);
    // The end of a key gives its unit: _s is read as seconds, _ms as milliseconds. The fields are
    // chrono durations, so a mixed-up unit fails the comparison: 60 read as milliseconds is not
    // equal to 60 seconds.
    EXPECT_EQ(config.idleTimeout, std::chrono::seconds(60));
    EXPECT_EQ(config.idleInTransactionTimeout, std::chrono::seconds(45));
    EXPECT_EQ(config.loginTimeout, std::chrono::seconds(20));
    EXPECT_EQ(config.maxLoggingInPerPeer, 4);
    EXPECT_EQ(config.maxLoggingIn, 9);
    EXPECT_EQ(config.loginBlockFailuresPerMinute, 12);
    EXPECT_EQ(config.acceptTimeout, std::chrono::milliseconds(250));
    EXPECT_EQ(config.maxPendingPerPeer, 2);
    // The key for this field is max_pending_handshakes; the two names differ.
    EXPECT_EQ(config.maxPendingTotal, 7);
    EXPECT_EQ(config.loginBackoff, std::chrono::milliseconds(40));
    EXPECT_EQ(config.loginBackoffMax, std::chrono::milliseconds(900));
    EXPECT_EQ(config.maxPasswordChecks, 3);
    EXPECT_EQ(config.maxStatementBytes, 4096u);
    EXPECT_EQ(config.maxAnswerRows, 10u);
    EXPECT_EQ(config.maxAnswerBytes, 5000u);
    EXPECT_EQ(config.maxValueBytes, 3000u);
    EXPECT_EQ(config.sqliteDriver, "/opt/odbc/libsqlite3odbc.so");
    EXPECT_EQ(config.sqliteBusyTimeout, std::chrono::milliseconds(100));
    // The text is turned into an enumerator while loading, which is why an unknown word such as
    // "off" can be refused there, as the table of errors checks.
    EXPECT_EQ(config.sqliteSynchronous, SqliteSynchronous::Full);
    EXPECT_EQ(config.sqliteTempDir, "/var/tmp/gw");
    // 1073741824 is 2^30, one GiB; the statement memory below is 2^20, one MiB.
    EXPECT_EQ(config.maxSourceBytes, 1073741824u);
    EXPECT_EQ(config.maxStatementMemoryBytes, 1048576u);
    EXPECT_EQ(config.sqliteMaxExprDepth, 200);
    EXPECT_EQ(config.sqliteMaxCompoundSelect, 50);
    EXPECT_EQ(config.sqliteMaxTriggerDepth, 10);
    EXPECT_EQ(config.statementTimeout, std::chrono::seconds(30));
    EXPECT_EQ(config.tlsCert, "/etc/gw/cert.pem");
    EXPECT_EQ(config.tlsKey, "/etc/gw/key.pem");
    EXPECT_EQ(config.tlsClientCa, "/etc/gw/clients.pem");
    EXPECT_TRUE(config.allowPlaintextNetwork);
    // Kept as the text that was written; AdminAddress::parse, tested below, splits it into host
    // and port.
    EXPECT_EQ(config.adminListen, "[::1]:9550");
    EXPECT_EQ(config.shutdownGrace, std::chrono::seconds(25));
    ASSERT_EQ(config.sources.size(), 3u);
    // The kind follows from which key the source has: dsn, sqlite or connection. Inline tables and
    // a [sources.maria] table of its own must end up in the same map.
    EXPECT_EQ(config.sources.at("sales").kind, DataSource::Kind::OdbcDsn);
    EXPECT_EQ(config.sources.at("sales").target, "pgsales");
    EXPECT_EQ(config.sources.at("local").kind, DataSource::Kind::SqliteFile);
    EXPECT_EQ(config.sources.at("maria").kind, DataSource::Kind::ConnectionString);
}

// Covers both ways to write a users table, and the difference between an empty table and none.
TEST(GatewayConfig, ReadsUsersTablesInlineOrAsTablesOfTheirOwn) {
    // A hash in crypt(3) form, where $6$ names the SHA-512 method. Its characters need no escaping
    // inside a TOML string, so it can be pasted into the text below as it is.
    const std::string alice =
        "$6$saltsalt$xYcHC.ObyDhAfYa.nm00F32JkhIe9FHPn1/VnrVfBWN79iCyC."
        "JOrphMrPiuYRPWPSi.H.5tbdbS8u0Jj2HOh1";
    // Made at run time, so the test also shows that what PasswordHash::make returns is accepted by
    // the loader and comes back unchanged.
    const std::string bob = PasswordHash::make("");
    GatewayConfig config;
    config.loadText("[sources]\nshop = { sqlite = \"shop.db\", users = { alice = \"" + alice +
                        "\" } }\n"
                        "[sources.maria]\nconnection = \"DRIVER=x\"\n"
                        "[sources.maria.users]\nalice = \"" +
                        alice + "\"\nbob = \"" + bob +
                        "\"\n"
                        "[sources.nobody]\nsqlite = \"n.db\"\nusers = {}\n"
                        "[sources.open]\nsqlite = \"o.db\"\n",
                    "users.toml");
    EXPECT_EQ(config.sources.at("shop").kind, DataSource::Kind::SqliteFile);
    EXPECT_EQ(config.sources.at("shop").target, "shop.db");
    // Asserted, since the next check dereferences users.
    ASSERT_TRUE(config.sources.at("shop").users);
    EXPECT_EQ(config.sources.at("shop").users->hashes(),
              (std::map<std::string, std::string>{{"alice", alice}}));
    ASSERT_TRUE(config.sources.at("maria").users);
    // Compared as a map, so the order in which the users were written does not matter.
    EXPECT_EQ(config.sources.at("maria").users->hashes(),
              (std::map<std::string, std::string>{{"alice", alice}, {"bob", bob}}));
    // An empty table is still a table: "nobody" has one without entries, while "open" has none at
    // all. The loader has to keep the two apart.
    ASSERT_TRUE(config.sources.at("nobody").users);
    EXPECT_EQ(config.sources.at("nobody").users->size(), 0u);
    EXPECT_FALSE(config.sources.at("open").users);
}

// A postgres source's login: its own where its connection string names a user (keyword or
// URI), which may then have a users table; else the client's, checked by the database.
TEST(GatewayConfig, PostgresSourcesNameTheirOwnLoginOrLeaveItToTheDatabase) {
    GatewayConfig config;
    config.loadText(
        "[sources]\n"
        "checked = { postgres = \"host=db1,db2 target_session_attrs=read-write dbname=shop\" }\n"
        "keyword = { postgres = \"host=db dbname=shop user=app password=x\", users = {} }\n"
        "uri = { postgres = \"postgresql://app:x@db1,db2/shop?target_session_attrs=read-write\" }"
        "\n"
        "hostonly = { postgres = \"postgresql://db/shop\" }\n",
        "pg.toml");
    const auto& checked = config.sources.at("checked");
    EXPECT_EQ(checked.kind, DataSource::Kind::Postgres);
    // The connection string is stored word for word, with both hosts and the session attribute
    // still in it.
    EXPECT_EQ(checked.target, "host=db1,db2 target_session_attrs=read-write dbname=shop");
    // True because the string names no user, so there is no login of the source's own to connect
    // with.
    EXPECT_TRUE(checked.databaseChecksLogin());
    EXPECT_FALSE(config.sources.at("keyword").databaseChecksLogin());
    // An empty users table is accepted here because the string names user=app. The same table on a
    // string without a user is refused, as the table of errors shows.
    EXPECT_TRUE(config.sources.at("keyword").users);
    // In a URI the user stands before the @, here app:x@; "hostonly" has no such part and so
    // leaves the login to the database.
    EXPECT_FALSE(config.sources.at("uri").databaseChecksLogin());
    EXPECT_TRUE(config.sources.at("hostonly").databaseChecksLogin());
}

// Keeps the example file and the code in step: a default changed in one but not in the other fails
// on the line of its field. A new key needs a line of its own here to be covered.
TEST(GatewayConfig, ShippedExampleLoadsAndKeepsTheDefaults) {
    GatewayConfig config;
    config.loadFile(GATEWAY_EXAMPLE_CONFIG);
    const GatewayConfig defaults;
    EXPECT_EQ(config.listenAddress, defaults.listenAddress);
    EXPECT_EQ(config.tlsCert, defaults.tlsCert);
    EXPECT_EQ(config.allowPlaintextNetwork, defaults.allowPlaintextNetwork);
    EXPECT_EQ(config.port, defaults.port);
    EXPECT_EQ(config.maxSessions, defaults.maxSessions);
    EXPECT_EQ(config.idleTimeout, defaults.idleTimeout);
    EXPECT_EQ(config.idleInTransactionTimeout, defaults.idleInTransactionTimeout);
    EXPECT_EQ(config.loginTimeout, defaults.loginTimeout);
    EXPECT_EQ(config.maxLoggingInPerPeer, defaults.maxLoggingInPerPeer);
    EXPECT_EQ(config.maxLoggingIn, defaults.maxLoggingIn);
    EXPECT_EQ(config.loginBlockFailuresPerMinute, defaults.loginBlockFailuresPerMinute);
    EXPECT_EQ(config.acceptTimeout, defaults.acceptTimeout);
    EXPECT_EQ(config.maxPendingPerPeer, defaults.maxPendingPerPeer);
    EXPECT_EQ(config.maxPendingTotal, defaults.maxPendingTotal);
    EXPECT_EQ(config.loginBackoff, defaults.loginBackoff);
    EXPECT_EQ(config.loginBackoffMax, defaults.loginBackoffMax);
    EXPECT_EQ(config.maxPasswordChecks, defaults.maxPasswordChecks);
    EXPECT_EQ(config.maxStatementBytes, defaults.maxStatementBytes);
    EXPECT_EQ(config.sqliteBusyTimeout, defaults.sqliteBusyTimeout);
    EXPECT_EQ(config.sqliteSynchronous, defaults.sqliteSynchronous);
    EXPECT_EQ(config.sqliteTempDir, defaults.sqliteTempDir);
    EXPECT_EQ(config.maxSourceBytes, defaults.maxSourceBytes);
    EXPECT_EQ(config.maxStatementMemoryBytes, defaults.maxStatementMemoryBytes);
    EXPECT_EQ(config.sqliteMaxExprDepth, defaults.sqliteMaxExprDepth);
    EXPECT_EQ(config.sqliteMaxCompoundSelect, defaults.sqliteMaxCompoundSelect);
    EXPECT_EQ(config.sqliteMaxTriggerDepth, defaults.sqliteMaxTriggerDepth);
    EXPECT_EQ(config.statementTimeout, defaults.statementTimeout);
    EXPECT_EQ(config.adminListen, defaults.adminListen);
    EXPECT_EQ(config.shutdownGrace, defaults.shutdownGrace);
    // The one intended difference from the defaults, which have no source: the example defines a
    // single sqlite source.
    ASSERT_EQ(config.sources.size(), 1u);
    EXPECT_EQ(config.sources.at("shop").kind, DataSource::Kind::SqliteFile);
}

TEST(GatewayConfig, AdminAddressIsALoopbackHostAndAPort) {
    const std::vector<std::tuple<std::string, std::string, std::uint16_t>> cases = {
        {"127.0.0.1:9550", "127.0.0.1", 9550},
        {"127.1.2.3:0", "127.1.2.3", 0},
        {"[::1]:65535", "::1", 65535},
    };
    for (const auto& [text, host, port] : cases) {
        const AdminAddress address = AdminAddress::parse(text);
        EXPECT_EQ(address.host, host) << text;
        EXPECT_EQ(address.port, port) << text;
    }
}

TEST(GatewayConfig, MissingFileIsNamedWithTheSystemsReason) {
    GatewayConfig config;
    // The message must hold both the path and the system's text for a missing file. AllOf has no
    // using declaration in this file; it is found through the testing types of its arguments.
    EXPECT_THAT([&] { config.loadFile("/nonexistent/gateway.toml"); },
                testing::ThrowsMessage<std::runtime_error>(
                    AllOf(HasSubstr("/nonexistent/gateway.toml"), HasSubstr("No such file"))));
}

struct BadConfig {
    const char* text;
    // A part of the message rather than the whole of it; it also labels the case when gtest prints
    // it, as the text may run over several lines.
    const char* expected;
};

void PrintTo(const BadConfig& c, std::ostream* out) {
    *out << c.expected;
}

class GatewayConfigErrors : public testing::TestWithParam<BadConfig> {};

// Each message has to start its place with the name given to loadText and a colon; for "port = "
// the expected part goes on to the line number, "bad.toml:1".
TEST_P(GatewayConfigErrors, NameTheFileThePlaceAndTheFault) {
    GatewayConfig config;
    try {
        config.loadText(GetParam().text, "bad.toml");
        // Reached only if the faulty text was accepted. FAIL records the failure and returns from
        // the test; it does not throw by default, so the catch below does not see it.
        FAIL() << "accepted: " << GetParam().text;
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("bad.toml:"));
        EXPECT_THAT(error.what(), HasSubstr(GetParam().expected));
    }
}

// Several numbers sit just past a limit: 65536 for a port, 1001 for the expression depth, 0 for
// the compound selects. "127.0.0.1.example.org" begins like a loopback address but is a host name,
// so comparing the beginning is not enough, and "localhost" is refused as a name too. "secret" is
// no hash at all, whereas the $1$ text has the form of one but names the MD5 method, so the two
// must fail with different reasons.
INSTANTIATE_TEST_SUITE_P(
    Cases, GatewayConfigErrors,
    testing::Values(
        BadConfig{"port = 70000", "port must be an integer from 0 to 65535"},
        BadConfig{"max_sessions = \"many\"", "max_sessions must be an integer"},
        // Floats are not integers, not even whole ones or ones beyond any range.
        BadConfig{"max_sessions = 8.0", "max_sessions must be an integer"},
        BadConfig{"port = 1e77", "port must be an integer from 0 to 65535"},
        BadConfig{"idle_timeout_s = -inf", "idle_timeout_s must be an integer"},
        BadConfig{"statement_timeout_s = -1", "statement_timeout_s"},
        BadConfig{"sqlite_synchronous = \"off\"",
                  "sqlite_synchronous must be \"normal\" or \"full\""},
        BadConfig{"sqlite_synchronous = 1", "sqlite_synchronous must be a text"},
        BadConfig{"allow_plaintext_network = 1", "allow_plaintext_network must be true or false"},
        BadConfig{"tls_cert = true", "tls_cert must be a text"},
        // SQLite keeps its own maximums above these, silently.
        BadConfig{"sqlite_max_expr_depth = 1001",
                  "sqlite_max_expr_depth must be an integer from 1 to 1000"},
        BadConfig{"sqlite_max_compound_select = 0",
                  "sqlite_max_compound_select must be an integer from 1 to 500"},
        BadConfig{"max_source_bytes = -1", "max_source_bytes must be an integer"},
        BadConfig{"lisen = \"::\"", "unknown key lisen"},
        // The endpoint has no login: loopback only, and a port.
        BadConfig{"admin_listen = \"0.0.0.0:9550\"", "loopback address only"},
        BadConfig{"admin_listen = \"localhost:9550\"", "loopback address only"},
        BadConfig{"admin_listen = \"127.0.0.1.example.org:9550\"", "loopback address only"},
        BadConfig{"admin_listen = \"[::]:9550\"", "loopback address only"},
        BadConfig{"admin_listen = \"127.0.0.1\"", "must read address:port"},
        BadConfig{"admin_listen = \"127.0.0.1:65536\"", "the port must be a number"},
        BadConfig{"admin_listen = \"127.0.0.1:-1\"", "the port must be a number"},
        BadConfig{"shutdown_grace_s = -1", "shutdown_grace_s must be an integer"},
        BadConfig{"[sources.x]\ndriver = \"y\"", "it needs connection, dsn, postgres or sqlite"},
        BadConfig{"[sources.x]\npostgres = \"host=a port\"",
                  "x.postgres is not a connection string that libpq reads"},
        BadConfig{"[sources.x]\npostgres = \"postgresql://[::1/db\"", "libpq reads"},
        BadConfig{"[sources.x]\npostgres = \"host=a dbname=b\"\nusers = {}",
                  "names no user, so the database checks each client's login"},
        BadConfig{"[sources.x]\ndsn = \"a\"\nsqlite = \"b\"", "exactly one of"},
        BadConfig{"[sources.x]\nsqlite = \"\"", "must be a text that is not empty"},
        BadConfig{"port = ", "bad.toml:1"}, BadConfig{"[sources.x]\nusers = {}", "exactly one of"},
        BadConfig{"[sources.x]\ndsn = \"a\"\nusers = {}", "checks the login itself"},
        BadConfig{"[sources.x]\nsqlite = \"a\"\nusers = \"bob\"", "x.users must be a table"},
        BadConfig{"[sources.x]\nsqlite = \"a\"\nusers = { bob = 5 }",
                  "hash of user bob of data source x must be a text"},
        BadConfig{"[sources.x]\nsqlite = \"a\"\nusers = { bob = \"secret\" }",
                  "is refused: it is not a crypt(3) hash"},
        BadConfig{"[sources.x]\nsqlite = \"a\"\n"
                  "users = { bob = \"$1$abcdefgh$znAnv9M.XU2pRYfmSs46h/\" }",
                  "user bob of data source x is refused: its method is too weak"}));

}  // namespace
}  // namespace gateway
