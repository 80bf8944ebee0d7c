/*
 * Describes a PostgreSQL and a MariaDB server to the shared gateway tests, so that one test body
 * runs on both. Each description is a table of SQL texts, expected answers and callbacks. The
 * fixture asks installed and odbcDriver first, then calls start for a running TestServer, hands
 * that server to makeTable, and builds the gateway's source from its connection string and
 * sourceSettings. The TestServer wrappers own the server they start, so the server object lives as
 * long as the fixture holds the wrapper.
 */
#include "server_gateway.h"

#include "testing/mariadb_server.h"
#include "testing/postgres_cluster.h"

namespace gateway::testing_support {
namespace {

// user() is not part of TestServer, so makeTable needs this concrete type to learn which login
// should own the table.
class PostgresServer : public TestServer {
public:
    std::string connectionString(const std::string& extra) const override {
        return cluster_.connectionString(extra);
    }
    // const covers the wrapper object, not the database: makeTable sends its DDL through this
    // method.
    std::vector<std::string> adminQuery(const std::string& sql) const override {
        return cluster_.superuserQuery(sql);
    }
    const std::string& user() const { return cluster_.user(); }

private:
    testsupport::PostgresCluster cluster_;
};

class MariadbServer : public TestServer {
public:
    std::string connectionString(const std::string& extra) const override {
        return server_.connectionString(extra);
    }
    std::vector<std::string> adminQuery(const std::string& sql) const override {
        return server_.rootQuery(sql);
    }

private:
    testsupport::MariadbServer server_;
};

}  // namespace

// The table is a function-local static, built on the first call. The test suite takes its address
// as a parameter while other statics may still be initializing, and the address stays valid for
// the whole run.
const ServerKind& postgresKind() {
    // Designated initializers must follow the order in which ServerKind declares its fields, so a
    // field moved there has to move here and in mariadbKind() too.
    static const ServerKind kind = {
        .name = "PostgreSQL",
        .source = "pg",
        .product = "PostgreSQL",
        .installed = [] { return !testsupport::PostgresCluster::serverPrograms().empty(); },
        .odbcDriver = [] { return testsupport::PostgresCluster::odbcDriver(); },
        .driverPackage = "odbc-postgresql",
        .start = []() -> std::unique_ptr<TestServer> { return std::make_unique<PostgresServer>(); },
        .makeTable =
            [](TestServer& server) {
                server.adminQuery("create table t (id integer primary key, v text)");
                // The superuser made t and so owns it; the gateway's login gets it here, or its
                // inserts and deletes would be refused for lack of rights. The downcast relies on
                // start above having made the server, so this callback must not be given a server
                // of another kind.
                server.adminQuery("alter table t owner to " +
                                  static_cast<PostgresServer&>(server).user());
            },
        // Rows come from a cursor, many at a time, so that an answer streams instead of
        // coming whole at once.
        .sourceSettings = "UseDeclareFetch=1;Fetch=1000",
        .snapshotPerTransaction = false,
        .duplicateKeyState = "23505",
        .lengthFunction = "length",
        .readOnlySetting = "show transaction_read_only",
        .readOnlyValue = "on",
        .readOnlyUndos = {Requests{
                              {"$tran2", "set session characteristics as transaction read write"},
                              {"$tran2", "commit"}},
                          Requests{{"$tran2",
                                    "select set_config('default_transaction_read_only', 'off', "
                                    "false)"},
                                   {"$commit"}},
                          Requests{{"$tran2", "set transaction_read_only = off"}, {"$roll"}}},
        .readWriteAfterReads = true,
        .connectionIdSql = "select pg_backend_pid()",
        .killSql = [](const std::string& id) { return "select pg_terminate_backend(" + id + ")"; },
        // The driver shows a boolean as 1 or 0.
        .killAnswer = "1",
    };
    return kind;
}

// killAnswer is empty because "kill connection" returns no row; the lost-connection test then runs
// it as a plain statement instead of reading a value. An id of "42" becomes "kill connection 42",
// unquoted, so the id must be the number that connectionIdSql returned.
const ServerKind& mariadbKind() {
    static const ServerKind kind = {
        .name = "MariaDB",
        .source = "maria",
        .product = "MariaDB",
        .installed = [] { return testsupport::MariadbServer::installed(); },
        .odbcDriver = [] { return testsupport::MariadbServer::odbcDriver(); },
        .driverPackage = "odbc-mariadb",
        .start = []() -> std::unique_ptr<TestServer> { return std::make_unique<MariadbServer>(); },
        .makeTable =
            [](TestServer& server) {
                // InnoDB is named because the tests depend on rollback, which an engine without
                // transactions would ignore. MariaDB tables have no owner, so no ownership step
                // follows.
                server.adminQuery("create table t (id integer primary key, v text) engine=InnoDB");
            },
        .sourceSettings = "",
        .snapshotPerTransaction = true,
        .duplicateKeyState = "23000",
        .lengthFunction = "char_length",
        .readOnlySetting = "select @@session.tx_read_only",
        .readOnlyValue = "1",
        .readOnlyUndos = {Requests{{"$tran2", "set session transaction read write"},
                                   {"$tran2", "commit"}},
                          Requests{{"$tran2", "set @@session.tx_read_only = 0"}, {"$commit"}},
                          Requests{{"$tran2", "set session transaction read write"}, {"$roll"}}},
        .readWriteAfterReads = false,
        .connectionIdSql = "select connection_id()",
        .killSql = [](const std::string& id) { return "kill connection " + id; },
        .killAnswer = "",
    };
    return kind;
}

}  // namespace gateway::testing_support
