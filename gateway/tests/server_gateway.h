#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gateway_fixture.h"

namespace gateway::testing_support {

// A private database server of one kind for the gateway's tests (testing/postgres_cluster.h,
// testing/mariadb_server.h), seen through what the tests ask of every kind.
class TestServer {
public:
    virtual ~TestServer() = default;
    // The connection string of the test's source, extra settings appended.
    virtual std::string connectionString(const std::string& extra) const = 0;
    // The libpq connection string of the test's source, for servers that have one.
    virtual std::string conninfo(const std::string& /*extra*/) const { return {}; }
    // Runs sql as the server's administrator, outside the gateway; the rows of its answer,
    // each row's values joined by "|".
    virtual std::vector<std::string> adminQuery(const std::string& sql) const = 0;
};

using Requests = std::vector<std::vector<std::string>>;

// What differs between the kinds of server for the same test case: the SQL of each, and how
// its driver and server answer.
struct ServerKind {
    std::string name;     // a test name's part: "PostgreSQL", "MariaDB"
    std::string source;   // the gateway's source on the server
    std::string product;  // the product named in the connect answer
    // The source's kind: an ODBC connection string, or PostgreSQL's own (conninfo()).
    DataSource::Kind sourceKind = DataSource::Kind::ConnectionString;
    std::function<bool()> installed;
    std::function<std::filesystem::path()> odbcDriver;
    std::string driverPackage;
    std::function<std::unique_ptr<TestServer>()> start;
    // Makes t (id integer primary key, v text), owned by the test's login.
    std::function<void(TestServer&)> makeTable;
    // Settings of the source's connection string.
    std::string sourceSettings;
    // The answer to a read-only session's text of several statements: its SQLSTATE and a part
    // of its message.
    std::string severalStatementsState = "25006";
    std::string severalStatementsAnswer = "several";
    // Patterns of the password and the port in the source's connection string, what a wrong
    // password and a closed port put in their place, and the log line of a failed connect.
    std::string passwordPattern = "Pwd=[^;]*";
    std::string wrongPassword = "Pwd=wrong";
    std::string portPattern = "Port=([0-9]+)";
    std::string closedPort = "Port=1";
    std::string connectFailureLog = "connecting with a connection string failed";
    // True when a session's reads see one snapshot until its transaction ends.
    bool snapshotPerTransaction = false;
    std::string duplicateKeyState;
    // The length of a text in characters.
    std::string lengthFunction;
    // The session's read-only setting as the server shows it, and its value when on.
    std::string readOnlySetting;
    std::string readOnlyValue;
    // Requests of the session's own SQL that try to undo read-only, each ended by the end of
    // a transaction.
    std::vector<Requests> readOnlyUndos;
    // Part of the answer to the first of readOnlyUndos in a read-only session, which says why
    // it was refused or undone.
    std::string undoAnswer;
    // Part of the answer to a login with a wrong password.
    std::string wrongPasswordAnswer;
    // Ways of a read-only session's own SQL to get out of read-only, each a few requests: other
    // dialects' forms, comments the server reads its own way, ends of a transaction the
    // gateway might not see. Run by the administrator first, escapeSetup makes what they use.
    std::vector<Requests> readOnlyEscapes;
    std::vector<std::string> escapeSetup;
    // The number of tables in the test's schema, as its administrator sees it.
    std::string tableCountSql;
    // True when a transaction that only read can still become read-write; else it ends first.
    bool readWriteAfterReads = false;
    // The id of the session's own connection on the server, and SQL that ends connection id
    // from another session (its answer's one value, or empty when it has none).
    std::string connectionIdSql;
    std::function<std::string(const std::string& id)> killSql;
    std::string killAnswer;
};

const ServerKind& postgresKind();
const ServerKind& mariadbKind();
// PostgreSQL through libpq (postgres sources) rather than its ODBC driver.
const ServerKind& libpqKind();
// A kind of server in the names of test cases, by its name.
inline void PrintTo(const ServerKind* kind, std::ostream* out) {
    *out << kind->name;
}

// A gateway in this process with one source on a private server of the kind kind() names,
// which holds an empty table t.
class ServerGateway : public GatewayFixture {
protected:
    void SetUp() override {
        if (!kind().installed()) {
            GTEST_SKIP() << kind().name << "'s server is not installed";
        }
        ASSERT_FALSE(kind().odbcDriver && kind().odbcDriver().empty())
            << kind().name << "'s server is installed but its ODBC driver (" << kind().driverPackage
            << ") is not";
        server_ = kind().start();
        kind().makeTable(*server_);
        startServerGateway([this](GatewayConfig& config) { configure(config); });
    }

    virtual const ServerKind& kind() const = 0;
    // Settings of the gateway that SetUp starts, beyond its source on the server.
    virtual void configure(GatewayConfig& /*config*/) const {}

    // Starts the gateway with its source on the server; adjust changes its configuration.
    void startServerGateway(const std::function<void(GatewayConfig&)>& adjust = {}) {
        startGateway([this, &adjust](GatewayConfig& config) {
            config.sources[kind().source] = {kind().sourceKind, sourceTarget(), std::nullopt};
            // The connection string names the test's role: every session logs in as it.
            config.sources[kind().source].ownLogin = true;
            if (adjust) {
                adjust(config);
            }
        });
    }

    // The target of the source on the server: its connection string of the source's kind.
    std::string sourceTarget() const {
        return kind().sourceKind == DataSource::Kind::Postgres
                   ? server_->conninfo(kind().sourceSettings)
                   : server_->connectionString(kind().sourceSettings);
    }

    LineClient serverSession() {
        LineClient client = LineClient::open(port());
        const Answer answer = client.connect("anyone/@" + kind().source);
        EXPECT_THAT(answer.body, testing::ElementsAre(testing::StartsWith(
                                     "connected to " + kind().source + " (" + kind().product)));
        return client;
    }

    // The one value of a one-row, one-column "$tran1" answer.
    static std::string single(LineClient& client, const std::string& sql) {
        const Answer answer = client.request({"$tran1", sql});
        EXPECT_TRUE(answer.complete) << sql;
        EXPECT_EQ(answer.body.size(), 3u) << sql << ": " << testing::PrintToString(answer.body);
        return answer.body.size() == 3 ? answer.body[2] : std::string();
    }

    // What the server holds in t, seen by its administrator outside the gateway.
    std::vector<std::string> committedRows() const {
        return server_->adminQuery("select id, coalesce(v, '<null>') from t order by id");
    }

    std::unique_ptr<TestServer> server_;
};

}  // namespace gateway::testing_support
