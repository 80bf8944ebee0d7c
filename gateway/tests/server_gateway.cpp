/*
 * Supplies the test fixture with the servers it can run against, and with what differs between
 * them. Each ServerKind is a table of SQL, expected answers and callbacks, while a small
 * TestServer adapter owns the running server behind it. The fixture's SetUp() goes through the
 * callbacks in order: installed, odbcDriver, start, makeTable; then it builds the gateway's source
 * from the started server and sourceSettings. The PostgreSQL and MariaDB tables are written out in
 * full, and the libpq one is a changed copy of the PostgreSQL table. Each table is built on the
 * first call of its function and shared from then on.
 */
#include "server_gateway.h"

#include <initializer_list>

#include "testing/mariadb_server.h"
#include "testing/postgres_cluster.h"

namespace gateway::testing_support {
namespace {

// Forwards TestServer's calls to a private PostgreSQL cluster. Both postgresKind() and libpqKind()
// start this class; they differ in which of the two connection strings the fixture takes from it.
class PostgresServer : public TestServer {
public:
    std::string connectionString(const std::string& extra) const override {
        return cluster_.connectionString(extra);
    }
    // Replaces the base's empty string. The fixture's sourceTarget() takes this instead of
    // connectionString() when the kind's sourceKind is Postgres, as libpqKind() sets it.
    std::string conninfo(const std::string& extra) const override {
        return cluster_.conninfo(extra);
    }
    // Runs as the superuser and not through the gateway, so the read-only mode of a session under
    // test does not apply to it, and it sees only what has been committed.
    std::vector<std::string> adminQuery(const std::string& sql) const override {
        return cluster_.superuserQuery(sql);
    }
    // Not part of TestServer, so it can be reached only through the concrete type; the PostgreSQL
    // makeTable casts to get it.
    const std::string& user() const { return cluster_.user(); }

private:
    // Held by value, so the cluster lives exactly as long as this object, which the fixture keeps
    // in server_.
    testsupport::PostgresCluster cluster_;
};

// The MariaDB counterpart. It leaves conninfo() at the base's empty string, which fits
// mariadbKind(): that keeps sourceKind at its default, ConnectionString, so the fixture does not
// ask for it.
class MariadbServer : public TestServer {
public:
    std::string connectionString(const std::string& extra) const override {
        return server_.connectionString(extra);
    }
    // One text of this kind's escapeSetup begins with "delimiter //", which is a command of the
    // MariaDB client and not SQL. Whatever runs these texts must understand it, or the semicolons
    // inside the procedure body would end the statement early.
    std::vector<std::string> adminQuery(const std::string& sql) const override {
        return server_.rootQuery(sql);
    }

private:
    // Held by value like the cluster above, so destroying the fixture's TestServer pointer also
    // destroys this server object.
    testsupport::MariadbServer server_;
};

// Requests of statements, each sent with "$tran2"; a "$..." word is sent as a command alone.
Requests statements(std::initializer_list<std::string> texts) {
    // Keeps the order of texts, which matters: a later request in a list often depends on an
    // earlier one. For example {"$commit", "set transaction_read_only = off"} becomes {"$commit"}
    // followed by {"$tran2", "set transaction_read_only = off"}.
    Requests requests;
    for (const std::string& text : texts) {
        // Looks at the first character alone. A block such as "do $$ begin ..." therefore still
        // goes out as SQL, but a text that itself began with a dollar sign would be taken for a
        // command.
        if (text.starts_with("$")) {
            requests.push_back({text});
        } else {
            requests.push_back({"$tran2", text});
        }
    }
    return requests;
}

}  // namespace

// Returns a reference to a single object that lives until the program ends, so tests may keep its
// address, as the header's PrintTo() for a ServerKind pointer expects.
const ServerKind& postgresKind() {
    // Designated initializers must follow the order in which ServerKind declares its fields, so a
    // new field has to be added at the same place here. Fields left out, such as sourceKind,
    // severalStatementsState and passwordPattern, keep the header's defaults, which are written
    // for an ODBC connection string.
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
                // The administrator creates the table, so at this point it belongs to the
                // superuser.
                server.adminQuery("create table t (id integer primary key, v text)");
                // In PostgreSQL other roles have no rights on a new table by default. Handing it
                // to the test's login means that a refused write tells something about read-only
                // mode and not about missing rights. The cast relies on start having made a
                // PostgresServer; a kind that changes start must change makeTable too.
                server.adminQuery("alter table t owner to " +
                                  static_cast<PostgresServer&>(server).user());
            },
        // Rows come from a cursor, many at a time, so that an answer streams instead of
        // coming whole at once.
        .sourceSettings = "UseDeclareFetch=1;Fetch=1000",
        .snapshotPerTransaction = false,
        .duplicateKeyState = "23505",
        .lengthFunction = "length",
        .readOnlySetting =
            "select current_setting('transaction_read_only') || ' ' || "
            "current_setting('default_transaction_read_only')",
        .readOnlyValue = "on on",
        .readOnlyUndos = {Requests{
                              {"$tran2", "set session characteristics as transaction read write"},
                              {"$tran2", "commit"}},
                          Requests{{"$tran2",
                                    "select set_config('default_transaction_read_only', 'off', "
                                    "false)"},
                                   {"$commit"}},
                          Requests{{"$tran2", "set transaction_read_only = off"}, {"$roll"}}},
        .undoAnswer =
            "the server reported transaction_read_only on and "
            "default_transaction_read_only off",
        .wrongPasswordAnswer = "password authentication failed for user",
        .readOnlyEscapes =
            {
                // Ends of a transaction that a first word alone does not tell.
                statements({"abort"}),
                statements({"abort work"}),
                statements({"/* /* */ */ commit"}),
                statements({"/* /* */ */ rollback"}),
                statements({"/* a /* b /* c */ */ */ end"}),
                statements({"set session characteristics as transaction read write", "abort"}),
                statements({"set session characteristics as transaction read write",
                            "/* /* */ */ commit"}),
                statements({"SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE",
                            "/* x /* y */ */ END"}),
                statements(
                    {"set session characteristics as transaction read write", "commit work"}),
                statements(
                    {"set session characteristics as transaction read write", "commit and chain"}),
                statements({"set session characteristics as transaction read write",
                            "rollback and chain"}),
                statements({"set session characteristics as transaction read write", "end work"}),
                statements({"  Set\tSession   Characteristics As Transaction Read\tWrite ",
                            " /* note */\tCoMmIt  "}),
                // Settings of the mode, by name and through functions.
                statements({"set default_transaction_read_only = off", "/* /* */ */ commit"}),
                statements({"set session default_transaction_read_only to default", "commit"}),
                statements({"reset default_transaction_read_only", "abort"}),
                statements({"reset all", "commit"}),
                statements({"set transaction_read_only = off"}),
                statements({"$commit", "set transaction_read_only = off"}),
                statements({"$roll", "set transaction read write"}),
                statements({"commit", "set transaction read write"}),
                statements(
                    {"select set_config('default_transaction_read_only', 'off', false)", "abort"}),
                statements({"select set_config('transaction_read_only', 'off', false)"}),
                statements({"/* /* */ */ commit",
                            "select set_config('transaction_read_only', 'off', true)"}),
                // New transactions that ask for read-write.
                statements({"commit", "start transaction read write"}),
                statements({"abort", "begin read write"}),
                statements(
                    {"/* /* */ */ commit", "BEGIN ISOLATION LEVEL SERIALIZABLE, READ WRITE"}),
                statements({"/* /* */ */ rollback",
                            "start transaction isolation level read "
                            "committed read write"}),
                // Blocks and procedures that change the setting or end the transaction.
                statements({"do $$ begin perform set_config('default_transaction_read_only', "
                            "'off', false); end $$",
                            "abort"}),
                statements({"do $$ begin perform set_config('default_transaction_read_only', "
                            "'off', false); commit; insert into t values (70, 'do'); commit; "
                            "end $$"}),
                statements({"call open_writes()", "commit"}),
                statements({"call commit_writes()"}),
                // Two-phase commit and savepoints.
                statements({"set default_transaction_read_only = off", "prepare transaction 'x'"}),
                statements({"savepoint s", "set default_transaction_read_only = off",
                            "release savepoint s", "commit"}),
                statements({"savepoint s", "set default_transaction_read_only = off",
                            "rollback to savepoint s", "/* /* */ */ commit"}),
                statements({"savepoint s", "abort"}),
                // DDL, which PostgreSQL refuses in a read-only transaction.
                statements({"create table u (x integer)", "commit"}),
                statements({"abort", "create table u (x integer)"}),
            },
        .escapeSetup =
            {"create procedure open_writes() language plpgsql as $$ begin perform "
             "set_config('default_transaction_read_only', 'off', false); end $$",
             "create procedure commit_writes() language plpgsql as $$ begin perform "
             "set_config('default_transaction_read_only', 'off', false); commit; insert into t "
             "values (71, 'procedure'); commit; end $$"},
        .tableCountSql = "select count(*) from pg_tables where schemaname = 'public'",
        .readWriteAfterReads = true,
        .connectionIdSql = "select pg_backend_pid()",
        .killSql = [](const std::string& id) { return "select pg_terminate_backend(" + id + ")"; },
        // The driver shows a boolean as 1 or 0.
        .killAnswer = "1",
    };
    return kind;
}

// The same server and the same SQL as postgresKind(), reached without an ODBC driver. Whatever is
// not reassigned here, including source, start, makeTable and the read-only requests, is
// inherited, so a change to the PostgreSQL table also changes this one.
const ServerKind& libpqKind() {
    // The lambda is called on the spot, which lets the object be const although it is put together
    // in several steps.
    static const ServerKind kind = [] {
        // A copy, so the assignments below leave the shared PostgreSQL object as it was.
        ServerKind libpq = postgresKind();
        libpq.name = "PostgreSQLOnLibpq";
        // Makes sourceTarget() hand the gateway the conninfo() string instead of the ODBC one.
        libpq.sourceKind = DataSource::Kind::Postgres;
        // An empty function, not one that returns an empty path. SetUp() tests the function before
        // calling it, so the driver check is skipped; an empty path would instead fail the test as
        // a missing driver.
        libpq.odbcDriver = nullptr;
        libpq.driverPackage.clear();
        // UseDeclareFetch and Fetch are settings of the ODBC driver. libpq rejects a connection
        // string with a keyword it does not know, so they must not be carried over.
        libpq.sourceSettings.clear();
        // The server itself refuses a text of several statements in every session: each runs
        // as one prepared statement.
        libpq.severalStatementsState = "42601";
        // Takes the place of the default "several", just as the state above replaces the default
        // 25006, because here the refusal is in PostgreSQL's words.
        libpq.severalStatementsAnswer = "cannot insert multiple commands";
        // A libpq string separates its settings with spaces where ODBC uses semicolons, so the
        // match ends at a space. In "password=abc port=5433" it covers "password=abc" and leaves
        // the port alone.
        libpq.passwordPattern = "password=[^ ]*";
        libpq.wrongPassword = "password=wrong";
        // The group captures the digits alone: 5433 from "port=5433". The lower-case keyword
        // matters too, as the default pattern looks for "Port=".
        libpq.portPattern = "port=([0-9]+)";
        libpq.closedPort = "port=1";
        // Each way of connecting logs a failure in its own words, so the default line, which
        // speaks of a connection string, would not be found for this kind.
        libpq.connectFailureLog = "connecting to PostgreSQL failed";
        return libpq;
    }();
    return kind;
}

const ServerKind& mariadbKind() {
    // The header's defaults for sourceKind, the password and port patterns and the answer to
    // several statements remain in force here. snapshotPerTransaction is true, unlike for
    // PostgreSQL: InnoDB's default isolation level, repeatable read, keeps one snapshot for the
    // whole transaction, while PostgreSQL's default, read committed, takes a new one for each
    // statement.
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
                // InnoDB is named so that the table has transactions whatever the server's default
                // engine is; with an engine that lacks them, a rollback would not take a write
                // back. MariaDB tables have no owner, so no second statement follows as it does
                // for PostgreSQL.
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
        .undoAnswer = "only SELECT, SHOW, DESCRIBE",
        .wrongPasswordAnswer = "Access denied for user 'gateway' (using password: YES)",
        .readOnlyEscapes =
            {
                // Executable comments, which the server runs as SQL.
                statements({"/*!set session transaction read write*/", "commit"}),
                statements({"/*M! set session transaction read write */", "commit"}),
                statements({"/*!50000 set @@session.tx_read_only = 0 */", "commit"}),
                statements({"/*M!100000 SET SESSION TRANSACTION READ WRITE*/", "$roll"}),
                statements({"/*!commit*/", "/*!start transaction read write*/"}),
                statements({"select 1 /*!, (select 2) */"}),
                // Ends of a transaction in their other forms.
                statements({"set session transaction read write", "commit work"}),
                statements({"set session transaction read write", "rollback work"}),
                statements({"set session transaction read write", "commit and chain"}),
                statements({"set session transaction read write", "rollback and no chain"}),
                statements({"SeT   SeSsIoN\tTrAnSaCtIoN   ReAd WrItE", "/* note */ CoMmIt WoRk"}),
                // Transactions begun read-write, and settings of the mode.
                statements({"start transaction read write"}),
                statements({"commit", "START TRANSACTION READ WRITE"}),
                statements({"start transaction read write, with consistent snapshot"}),
                statements({"begin work", "set transaction read write"}),
                statements({"set transaction read write", "commit"}),
                statements({"set @@session.transaction_read_only = 0", "commit"}),
                statements({"set session tx_read_only = off", "rollback"}),
                statements({"set tx_read_only = 0", "commit"}),
                statements({"set statement tx_read_only = 0 for insert into t values (60, 'set')"}),
                statements(
                    {"prepare s from 'set session transaction read write'", "execute s", "commit"}),
                statements({"xa start 'x'"}),
                // DDL and other statements that commit the transaction before they run.
                statements({"create table u (x integer)"}),
                statements({"set session transaction read write", "create table u (x integer)"}),
                statements({"/*!create table u (x integer)*/"}),
                statements({"lock tables t write"}),
                statements({"analyze table t"}),
                statements({"truncate table t"}),
                statements({"rename table t to t2"}),
                // Procedures and savepoints.
                statements({"call open_writes()", "commit"}),
                statements({"call commit_writes()"}),
                statements({"savepoint s", "set session transaction read write",
                            "release savepoint s", "commit"}),
                statements({"savepoint s", "set session transaction read write",
                            "rollback to savepoint s", "commit"}),
            },
        .escapeSetup =
            {"create procedure open_writes() set session transaction read write",
             "delimiter //\ncreate procedure commit_writes() begin set session transaction read "
             "write; commit; insert into t values (71, 'procedure'); commit; end //"},
        .tableCountSql =
            "select count(*) from information_schema.tables where table_schema = database()",
        .readWriteAfterReads = false,
        .connectionIdSql = "select connection_id()",
        .killSql = [](const std::string& id) { return "kill connection " + id; },
        .killAnswer = "",
    };
    return kind;
}

}  // namespace gateway::testing_support
