/*
 * Drives a running gateway over its line protocol and compares its answers, from connect and login
 * through transactions and time-outs to cancel and shutdown. A test starts the gateway with the
 * settings it needs, opens LineClient sessions and sends requests; the fixture stops the gateway
 * afterwards. "$tran1" answers a query with a heading, the number of columns and then one line per
 * value, while "$tran2" answers in plain lines. Statements run inside an open transaction, so a
 * table must be committed before a second session can use it. Where timing matters, tests poll the
 * gateway's counters up to a limit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/auth/password_hash.h"
#include "gateway/wire/wire_format.h"
#include "gateway_fixture.h"
#include "log_capture.h"

namespace gateway::testing_support {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// TEST_F takes its suite name from this class. Nothing is started here, because many tests adjust
// the configuration first.
class GatewayTest : public GatewayFixture {};

TEST_F(GatewayTest, ConnectAnswerNamesTheDataSource) {
    startGateway();
    LineClient client = LineClient::open(port());
    const Answer answer = client.connect("Admin/@main");
    ASSERT_TRUE(answer.complete);
    // For the connect answer and for errors the count is the number of body lines, here one; the
    // result set in the row layout test below has "-1" instead.
    EXPECT_EQ(answer.count, "1");
    EXPECT_THAT(answer.body, ElementsAre(StartsWith("connected to main (SQLite")));
}

// One malformed or refused connect. The reason only has to occur somewhere in the second body
// line, so a case can name just an SQLSTATE.
struct ConnectFailure {
    const char* credentials;
    const char* reason;
};

// GoogleTest finds this by argument-dependent lookup and shows the credentials as the parameter;
// without it the report would print the struct's raw bytes.
void PrintTo(const ConnectFailure& c, std::ostream* out) {
    *out << c.credentials;
}

// WithParamInterface adds GetParam() to the fixture. Each case gets a new fixture object, and with
// it a gateway and a temporary folder of its own.
class GatewayConnectFailure : public GatewayFixture,
                              public testing::WithParamInterface<ConnectFailure> {};

TEST_P(GatewayConnectFailure, AnswersErrorAndTheReasonAndKeepsTheSession) {
    startGateway();
    LineClient client = LineClient::open(port());
    const Answer answer = client.connect(GetParam().credentials);
    ASSERT_TRUE(answer.complete);
    // A failed connect answers in two lines, "ERROR" and then the reason, unlike a failed
    // statement, whose reason follows "ERROR" on the same line.
    ASSERT_EQ(answer.body.size(), 2u);
    EXPECT_EQ(answer.body[0], "ERROR");
    EXPECT_THAT(answer.body[1], HasSubstr(GetParam().reason));
    // The session stays usable: a correct connect on it works.
    EXPECT_THAT(client.connect("Admin/@main").body, ElementsAre(StartsWith("connected")));
}

// The first case has no slash and fails as malformed. In the next five, everything after the at
// sign is looked up as one name, exactly and with case, so "Main" and "main;DRIVER=x" are both
// unknown. The last two name configured sources and fail only when the database is opened.
INSTANTIATE_TEST_SUITE_P(
    Cases, GatewayConnectFailure,
    testing::Values(ConnectFailure{"Admin@main", "must read user/password@data-source"},
                    ConnectFailure{"Admin/@nosuch", "unknown data source"},
                    ConnectFailure{"Admin/@Main", "unknown data source"},
                    // Connection strings from the client never reach ODBC, whatever they hold.
                    ConnectFailure{"Admin/@DRIVER=libsqlite3odbc.so;Database=/etc/passwd",
                                   "unknown data source"},
                    ConnectFailure{"Admin/@main;DRIVER=x", "unknown data source"},
                    ConnectFailure{"Admin/@DSN=main", "unknown data source"},
                    // ODBC's own diagnostics, SQLSTATE first.
                    ConnectFailure{"Admin/@broken", "[HY000]"},
                    ConnectFailure{"Admin/@ghost", "[IM002]"}));

struct Login {
    const char* credentials;
    // Empty: the connect succeeds; else the one reason line of the failure.
    const char* refusal;
};

void PrintTo(const Login& c, std::ostream* out) {
    *out << c.credentials;
}

class GatewayLogin : public GatewayFixture, public testing::WithParamInterface<Login> {};

// "guarded" has a users table; "main" has none and, on loopback, takes any login.
TEST_P(GatewayLogin, UsersTableDecidesAndTheRefusalDoesNotSayWhichPartWasWrong) {
    // Passwords are configured as hashes. The entry for guest holds the hash of an empty password,
    // which is still checked: the case with a single space is refused. The entry for slash has
    // both separators of the credentials line inside its password.
    startGateway([](GatewayConfig& config) {
        config.sources["guarded"] = {DataSource::Kind::SqliteFile, "guarded.db",
                                     UserTable({{"alice", PasswordHash::make("right pw")},
                                                {"guest", PasswordHash::make("")},
                                                {"slash", PasswordHash::make("a/b@c")}})};
    });
    LineClient client = LineClient::open(port());
    const Answer answer = client.connect(GetParam().credentials);
    ASSERT_TRUE(answer.complete);
    if (std::string_view(GetParam().refusal).empty()) {
        EXPECT_THAT(answer.body, ElementsAre(StartsWith("connected to ")));
        // A write shows that the login led to a session that can run statements, not just to a
        // friendly answer.
        exec(client, "CREATE TABLE IF NOT EXISTS t (v INTEGER)");
    } else {
        EXPECT_EQ(answer.body, body({"ERROR", GetParam().refusal}));
        // Refused means not connected: nothing runs on the session.
        EXPECT_THAT(client.request({"$tran2", "select 1"}).body,
                    ElementsAre(StartsWith("ERROR not connected")));
    }
}

// The user ends at the first slash and the source starts after the last at sign:
// "slash/a/b@c@guarded" gives user slash, password a/b@c and source guarded. A wrong password, a
// user name in the wrong case and an unknown user get the identical refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, GatewayLogin,
    testing::Values(Login{"alice/right pw@guarded", ""}, Login{"guest/@guarded", ""},
                    Login{"slash/a/b@c@guarded", ""},
                    Login{"alice/wrong pw@guarded", "login refused for data source guarded"},
                    Login{"alice/@guarded", "login refused for data source guarded"},
                    Login{"Alice/right pw@guarded", "login refused for data source guarded"},
                    Login{"mallory/right pw@guarded", "login refused for data source guarded"},
                    Login{"guest/ @guarded", "login refused for data source guarded"},
                    Login{"anyone/anything@main", ""}, Login{"/@main", ""}));

// The exception leaves the Gateway constructor, before gateway_ is assigned and the server thread
// started, so TearDown finds nothing to stop. The message lists the two SQLite file sources, which
// have no users; the ODBC source is not named although it has none either.
TEST_F(GatewayTest, GatewayBeyondLoopbackDoesNotStartWithASourceWithoutUsers) {
    // The check comes before the probe port is bound, so this address is never listened on.
    EXPECT_THAT(
        [&] { startGateway([](GatewayConfig& config) { config.listenAddress = "0.0.0.0"; }); },
        testing::ThrowsMessage<std::runtime_error>(AllOf(
            HasSubstr("0.0.0.0"), HasSubstr("broken, main"), testing::Not(HasSubstr("ghost")))));
}

TEST_F(GatewayTest, QueriesAnswerInRowLayoutOrPlainLines) {
    startGateway();
    LineClient client = session();
    exec(client, "CREATE TABLE t (id INTEGER, name TEXT)");
    exec(client, "INSERT INTO t VALUES (1, 'a'), (2, 'b')");

    const Answer rows = client.request({"$tran1", "select id, name from t order by id"});
    ASSERT_TRUE(rows.complete);
    EXPECT_EQ(rows.count, "-1");
    // The heading is followed by the column count 2, so the values read in pairs: 1 and a, then 2
    // and b.
    EXPECT_EQ(rows.body, body({"id, name", "2", "1", "a", "2", "b"}));

    // The plain layout joins a row's values with a comma and ends with the row count, which is
    // singular for one row, as the next request shows.
    const Answer plain = client.request({"$tran2", "SELECT id, name FROM t ORDER BY id"});
    EXPECT_EQ(plain.body, body({"id, name", "1, a", "2, b", "(2 rows)"}));
    EXPECT_EQ(client.request({"$tran2", "SELECT id FROM t WHERE id = 2"}).body,
              body({"id", "2", "(1 row)"}));

    EXPECT_EQ(client.request({"$tran2", "UPDATE t SET name = 'c'"}).body,
              body({"2 rows affected"}));
    // A write that touches nothing is a success, not an error.
    EXPECT_EQ(client.request({"$tran2", "DELETE FROM t WHERE id = 99"}).body,
              body({"0 rows affected"}));
    // A statement without a result asked for in row layout keeps the layout: no columns.
    EXPECT_EQ(client.request({"$tran1", "UPDATE t SET name = 'd' WHERE id = 1"}).body,
              body({"1 row affected", "0"}));
    // The first UPDATE set both names to 'c' and the second changed only id 1, so one row matches.
    EXPECT_EQ(client.request({"$tran1", "select count(*) from t where name = 'd'"}).body,
              body({"count(*)", "1", "1"}));
}

// A statement that begins with WITH may read or write, so its first word does not tell which kind
// of answer it needs. The test mixes inserts, a query and a delete in this form and checks that
// writes are counted and the query returns rows.
TEST_F(GatewayTest, WritesThatBeginWithWithRunAndCount) {
    startGateway();
    LineClient client = session();
    exec(client, "CREATE TABLE t (v INTEGER)");
    EXPECT_EQ(
        client.request({"$tran2", "WITH x(i) AS (SELECT 7) INSERT INTO t SELECT i FROM x"}).body,
        body({"1 row affected"}));
    // The leading comment and the lower-case keywords must not hide that this is an insert.
    EXPECT_EQ(client
                  .request({"$tran2",
                            "/* a note */ with x(i) as (values (8), (9)) insert into t "
                            "select i from x"})
                  .body,
              body({"2 rows affected"}));
    // The table now holds 7, 8 and 9, which add up to 24; an insert that was reported but not run
    // would show here.
    EXPECT_EQ(
        client.request({"$tran1", "WITH x(i) AS (SELECT v FROM t) SELECT sum(i) FROM x"}).body,
        body({"sum(i)", "1", "24"}));
    // Only 8 and 9 match, so two rows go. The leading blanks are part of the case.
    EXPECT_EQ(client.request({"$tran2", "  WITH x AS (SELECT 8) DELETE FROM t WHERE v >= 8"}).body,
              body({"2 rows affected"}));
}

// Two sessions on one database show what a transaction hides and what a commit publishes. The
// reader never writes, so it takes no write lock from the writer.
TEST_F(GatewayTest, CommitAndRollBackAreWhatASecondSessionSees) {
    startGateway();
    LineClient writer = session();
    exec(writer, "CREATE TABLE t (v INTEGER)");
    EXPECT_EQ(writer.request({"$commit"}).body, body({"committed"}));
    LineClient reader = session();
    const std::vector<std::string> countQuery = {"$tran1", "select count(*) from t"};

    // Not committed yet: the reader's count below must be 0. That count also opens the reader's
    // own transaction, which fixes what it sees until it is ended.
    exec(writer, "INSERT INTO t VALUES (1)");
    EXPECT_EQ(reader.request(countQuery).body, body({"count(*)", "1", "0"}));
    EXPECT_EQ(writer.request({"$roll"}).body, body({"rolled back"}));
    // The writer asks too, since it would see its own row even without a commit; 0 shows that the
    // row is really gone.
    EXPECT_EQ(writer.request(countQuery).body, body({"count(*)", "1", "0"}));

    exec(writer, "INSERT INTO t VALUES (2)");
    EXPECT_EQ(writer.request({"$commit"}).body, body({"committed"}));
    // The reader's own transaction still sees its snapshot until it ends it.
    EXPECT_EQ(reader.request({"$roll"}).body, body({"rolled back"}));
    EXPECT_EQ(reader.request(countQuery).body, body({"count(*)", "1", "1"}));
}

// Ends the transaction in SQL, then lets a statement fail, and inserts a row after each. If either
// event left the session outside a transaction, the insert after it would be permanent at once and
// survive the "$roll".
TEST_F(GatewayTest, SessionStaysInATransactionWhateverItsStatementsDo) {
    startGateway();
    LineClient client = session();
    exec(client, "CREATE TABLE t (v INTEGER)");
    // The client ends the transaction in SQL, or a statement fails: what follows is still
    // inside a transaction that only the client's commit makes permanent.
    EXPECT_EQ(client.request({"$tran2", "COMMIT"}).body, body({"0 rows affected"}));
    // The COMMIT sent as SQL has already made the table permanent, so the rollback below undoes
    // only the rows 1 and 2 and the count finds an empty table.
    exec(client, "INSERT INTO t VALUES (1)");
    EXPECT_THAT(client.request({"$tran2", "INSERT INTO nowhere VALUES (1)"}).body,
                ElementsAre(StartsWith("ERROR")));
    exec(client, "INSERT INTO t VALUES (2)");
    client.request({"$roll"});
    EXPECT_EQ(client.request({"$tran1", "select count(*) from t"}).body,
              body({"count(*)", "1", "0"}));
}

// Each spelling goes through the same round: end the transaction in SQL, insert a row, roll back,
// count. A count of 1 would mean that the insert ran outside a transaction. The count also leaves
// a transaction open, so the next spelling has one to end.
TEST_F(GatewayTest, EveryFormOfEndingTheTransactionInSqlLeavesTheSessionInOne) {
    startGateway();
    LineClient client = session();
    exec(client, "CREATE TABLE t (v INTEGER)");
    // The table is committed first; otherwise the ROLLBACK forms would remove it and the next
    // insert would fail.
    client.request({"$commit"});
    for (const char* end : {"commit;", "end;", "ROLLBACK;", "/* c */ COMMIT", "  End Transaction ;",
                            "select 1; commit"}) {
        // The answer is left unchecked, because the forms differ in what they are, the last one
        // being two statements on one line.
        client.request({"$tran2", end});
        exec(client, "INSERT INTO t VALUES (1)");
        EXPECT_EQ(client.request({"$roll"}).body, body({"rolled back"})) << end;
        EXPECT_EQ(client.request({"$tran1", "select count(*) from t"}).body,
                  body({"count(*)", "1", "0"}))
            << end;
    }
}

TEST_F(GatewayTest, ReadOnlySessionRefusesWritesAndChangesNothing) {
    startGateway();
    LineClient client = session();
    exec(client, "CREATE TABLE t (v INTEGER)");
    exec(client, "INSERT INTO t VALUES (1)");
    // Commits the row and ends the transaction before the mode changes, so the final count of 1
    // rests on permanent data.
    client.request({"$commit"});

    EXPECT_EQ(client.request({"$reado"}).body, body({"read-only"}));
    // The refusal carries SQLSTATE 25006, the standard code for a write in a read-only
    // transaction, and names the kind of statement refused.
    const Answer refused = client.request({"$tran2", "INSERT INTO t VALUES (2)"});
    ASSERT_EQ(refused.body.size(), 1u);
    EXPECT_THAT(refused.body[0], StartsWith("ERROR [25006]"));
    EXPECT_THAT(refused.body[0], HasSubstr("read-only: INSERT refused"));
    EXPECT_THAT(client.request({"$tran2", "DROP TABLE t"}).body, ElementsAre(StartsWith("ERROR")));
    // A write that had slipped through would become permanent here and show in the second
    // session's count, or the table would be missing there.
    client.request({"$commit"});
    LineClient other = session();
    EXPECT_EQ(other.request({"$tran1", "select count(*) from t"}).body,
              body({"count(*)", "1", "1"}));

    EXPECT_EQ(client.request({"$readw"}).body, body({"read-write"}));
    exec(client, "INSERT INTO t VALUES (3)");
}

// The pattern follows LIKE, with the percent sign matching any run of characters. The view is
// there to show that views are listed too, with their own type.
TEST_F(GatewayTest, ShtablesListsTheTablesMatchingThePattern) {
    startGateway();
    LineClient client = session();
    exec(client, "CREATE TABLE alpha (v)");
    exec(client, "CREATE TABLE alpine (v)");
    exec(client, "CREATE TABLE beta (v)");
    exec(client, "CREATE VIEW alview AS SELECT v FROM beta");
    client.request({"$commit"});

    // "alp%" matches alpha and alpine but not alview, whose third letter differs.
    EXPECT_EQ(client.request({"$shtables", "alp%"}).body,
              body({"TABLE_NAME, TABLE_TYPE", "2", "alpha", "TABLE", "alpine", "TABLE"}));
    // Tables come before views and are sorted by name within their type, so alview is last
    // although it would sort before beta.
    const Answer all = client.request({"$shtables", "%"});
    EXPECT_THAT(all.body, ElementsAre("TABLE_NAME, TABLE_TYPE", "2", "alpha", "TABLE", "alpine",
                                      "TABLE", "beta", "TABLE", "alview", "VIEW"));
    // No match is not an error: the heading and the column count still come, with no values after
    // them.
    EXPECT_EQ(client.request({"$shtables", "zz%"}).body, body({"TABLE_NAME, TABLE_TYPE", "2"}));
}

// Values that a line protocol could confuse with something else: NULL against the text NULL, line
// breaks inside a value, a backslash followed by n, and an empty text. They are stored through SQL
// expressions and must be the same after readValue() has decoded the answer lines.
TEST_F(GatewayTest, AwkwardValuesComeBackUnambiguously) {
    startGateway();
    LineClient client = session();
    exec(client, "CREATE TABLE t (id INTEGER, v TEXT)");
    // Each pair holds an SQL expression and the value expected back, with nullopt for NULL. The
    // row's id is its index here, so ordering by id lines answers up with cases.
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"NULL", std::nullopt},
        {"'NULL'", "NULL"},
        {"'a' || char(10) || 'b' || char(13) || char(10) || 'c'", "a\nb\r\nc"},
        {"'$ENDLINE$'", "$ENDLINE$"},
        {"'\\n is not a line break'", "\\n is not a line break"},
        {"'東京タワー'", "東京タワー"},
        {"''", ""},
        {"'last'", "last"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        exec(client, "INSERT INTO t VALUES (" + std::to_string(i) + ", " + cases[i].first + ")");
    }
    const Answer answer = client.request({"$tran1", "select v from t order by id"});
    ASSERT_TRUE(answer.complete);
    // Eight values with one column give 2 + 8 = 10 lines. A line break sent as it is would split
    // its value and make the body longer.
    ASSERT_EQ(answer.body.size(), 2 + cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(readValue(answer.body[2 + i]), cases[i].second) << cases[i].first;
    }
    // The session is in step: the next answer is the next request's.
    EXPECT_EQ(client.request({"$commit"}).body, body({"committed"}));
}

// Sends requests before connecting, then an unknown command, then statements that fail on a
// connected session. The last query shows that none of these left an extra or missing line behind.
TEST_F(GatewayTest, FailuresAnswerOnceInTheLayoutOfTheirRequestAndTheSessionGoesOn) {
    startGateway();
    LineClient client = LineClient::open(port());
    // Row layout for "$tran1" and "$shtables": the error is the heading, and no columns follow.
    EXPECT_THAT(client.request({"$tran1", "select 1"}).body,
                ElementsAre(StartsWith("ERROR not connected"), "0"));
    EXPECT_THAT(client.request({"$shtables", "%"}).body,
                ElementsAre(StartsWith("ERROR not connected"), "0"));
    EXPECT_THAT(client.request({"$tran2", "select 1"}).body,
                ElementsAre(StartsWith("ERROR not connected")));
    EXPECT_THAT(client.request({"$commit"}).body, ElementsAre(StartsWith("ERROR not connected")));
    // An unknown command is reported as such even though the session is not connected, so the name
    // is checked before the connection.
    EXPECT_EQ(client.request({"$bogus"}).body, body({"ERROR unknown command $bogus"}));
    EXPECT_EQ(client.request({"$con"}).body, body({"ERROR unknown command $con"}));
    ASSERT_THAT(client.connect("Admin/@main").body, ElementsAre(StartsWith("connected")));
    const Answer failed = client.request({"$tran2", "selec 1"});
    EXPECT_EQ(failed.count, "1");
    EXPECT_THAT(failed.body, ElementsAre(AllOf(StartsWith("ERROR [HY000]"), HasSubstr("syntax"))));
    const Answer missing = client.request({"$tran1", "select * from missing"});
    // Two body lines, the error as heading and a column count of 0, make the count 2; the plain
    // failure above has one line and the count 1.
    EXPECT_EQ(missing.count, "2");
    EXPECT_THAT(missing.body,
                ElementsAre(AllOf(StartsWith("ERROR [HY000]"), HasSubstr("no such table")), "0"));
    EXPECT_EQ(client.request({"$tran1", "select 7"}).body, body({"7", "1", "7"}));
}

// The s suffix builds std::string values that keep the NUL byte and what follows it; a plain
// literal passed as a C string would end there.
TEST_F(GatewayTest, LinesHoldingANulByteAreRefusedWholeAndRunNothing) {
    startGateway();
    LineClient client = session();
    exec(client, "CREATE TABLE t (v TEXT)");
    exec(client, "INSERT INTO t VALUES ('kept')");
    using namespace std::string_literals;
    // Cut at the NUL byte, this text would be a complete statement that empties the table. The
    // final query still finds 'kept', so nothing of it ran.
    EXPECT_THAT(client.request({"$tran2", "delete from t\0 where v='nothing'"s}).body,
                ElementsAre(AllOf(StartsWith("ERROR"), HasSubstr("NUL byte"))));
    EXPECT_THAT(client.request({"$tran1\0x"s, "select 1"}).body,
                ElementsAre(AllOf(StartsWith("ERROR"), HasSubstr("NUL byte"))));
    // The statement line after the refused request line is dropped as a line that is no
    // request; the session is in step.
    EXPECT_THAT(client.connect("Admin/\0@main"s).body, ElementsAre("ERROR", HasSubstr("NUL byte")));
    // The row was never committed and there was no new connect, so the refused credentials line
    // also left the existing connection and its work in place.
    EXPECT_EQ(client.request({"$tran1", "select v from t"}).body, body({"v", "1", "kept"}));
}

// A probe on the main port yields a session port meant for the address that probed. The test tries
// that port from another address, then from the right one, then once more after it has been taken.
TEST_F(GatewayTest, SessionPortTakesOneConnectionAndOnlyFromTheProbePeer) {
    startGateway();
    const std::optional<std::uint16_t> sessionPort = LineClient::probe(port());
    ASSERT_TRUE(sessionPort);
    // Another address of this machine: turned away, and the port still waits for its client.
    LineClient stranger(LineClient::connectTo(*sessionPort, "127.0.0.2"));
    EXPECT_TRUE(stranger.closedByPeer());
    LineClient client(LineClient::connectTo(*sessionPort));
    EXPECT_THAT(client.connect("Admin/@main").body, ElementsAre(StartsWith("connected")));
    // Once its client is in, the session port no longer accepts connections, not even from the
    // right address.
    EXPECT_FALSE(LineClient::connectTo(*sessionPort).valid());
}

// The client probes for a session port and never connects to it. With a time-out of 50 ms the
// gateway has to give the port up by itself.
TEST_F(GatewayTest, UnclaimedSessionPortClosesAfterTheAcceptTimeOut) {
    startGateway(
        [](GatewayConfig& config) { config.acceptTimeout = std::chrono::milliseconds(50); });
    const std::optional<std::uint16_t> sessionPort = LineClient::probe(port());
    ASSERT_TRUE(sessionPort);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A session counts as active from the probe on, though nobody has connected, so the count
    // falling to 0 marks the end of the wait. The 10 seconds only bound a failing run.
    while (gateway_->activeSessions() > 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(gateway_->activeSessions(), 0u);
    EXPECT_FALSE(LineClient::connectTo(*sessionPort).valid());
}

TEST_F(GatewayTest, VanishedClientsWorkIsRolledBack) {
    startGateway();
    {
        LineClient setup = session();
        exec(setup, "CREATE TABLE t (who TEXT)");
        setup.request({"$commit"});
    }
    // The table is already committed, so rolling back this session's work removes the row and not
    // the table.
    LineClient vanishing = session();
    exec(vanishing, "INSERT INTO t VALUES ('vanished')");
    vanishing.vanish();
    // The write below needs the lock the vanished session held: it goes through only once
    // that session has been rolled back (SQLite waits for the lock up to its busy time-out).
    LineClient other = session();
    exec(other, "INSERT INTO t VALUES ('other')");
    EXPECT_EQ(other.request({"$commit"}).body, body({"committed"}));
    // Only the second row is left: the first was neither committed by the disconnect nor kept for
    // later.
    EXPECT_EQ(other.request({"$tran1", "select who from t"}).body, body({"who", "1", "other"}));
}

// Runs 24 sessions with 10 queries each at the same time and counts the answers that match
// exactly. The data is committed first and only read afterwards, so no session waits for another's
// write lock.
TEST_F(GatewayTest, ManySessionsAtOnce) {
    startGateway();
    {
        LineClient setup = session();
        exec(setup, "CREATE TABLE t (v INTEGER)");
        exec(setup, "INSERT INTO t VALUES (1), (2), (3)");
        setup.request({"$commit"});
    }
    constexpr int kSessions = 24;
    std::atomic<int> good = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kSessions; ++i) {
        // i is captured by value because the loop changes it while the threads run; good can be a
        // reference, as every thread is joined before it goes out of scope.
        threads.emplace_back([this, i, &good] {
            LineClient client = session();
            for (int round = 0; round < 10; ++round) {
                // The tag differs for every request: session 3 in round 7 asks for 307. It appears
                // in the heading and in the first value, so an answer delivered to the wrong
                // session does not match. The sum is 1 + 2 + 3 = 6.
                const std::string tag = std::to_string(i * 100 + round);
                const Answer answer =
                    client.request({"$tran1", "select " + tag + ", sum(v) from t"});
                if (answer.body == std::vector<std::string>{tag + ", sum(v)", "2", tag, "6"}) {
                    ++good;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(good, kSessions * 10);
}

// One limit covers credentials, statements and request lines, and each refusal keeps the layout of
// what was sent. As the long lines are followed by more requests on the same session, it also has
// to consume each of them to its end.
TEST_F(GatewayTest, OversizedLinesAreRefusedWithAClearAnswer) {
    startGateway([](GatewayConfig& config) { config.maxStatementBytes = 1024; });
    LineClient client = LineClient::open(port());
    EXPECT_EQ(client.connect("Admin/@" + std::string(2000, 'm')).body,
              body({"ERROR", "credentials line longer than 1024 bytes refused"}));
    ASSERT_THAT(client.connect("Admin/@main").body, ElementsAre(StartsWith("connected")));
    const std::string huge = "select '" + std::string(100000, 'x') + "'";
    EXPECT_EQ(client.request({"$tran1", huge}).body,
              body({"ERROR statement longer than 1024 bytes refused", "0"}));
    EXPECT_EQ(client.request({"$tran2", huge}).body,
              body({"ERROR statement longer than 1024 bytes refused"}));
    // A refused request line has no known command, so the answer is one plain line, and no
    // statement is expected after it.
    EXPECT_EQ(client.request({"$" + std::string(5000, 'z')}).body,
              body({"ERROR request line longer than 1024 bytes refused"}));
    // 8 bytes before the text, 1000 of text and the closing quote make 1009, just within the limit
    // of 1024.
    const std::string fits = "select '" + std::string(1000, 'y') + "'";
    const Answer answer = client.request({"$tran1", fits});
    ASSERT_EQ(answer.body.size(), 3u);
    EXPECT_EQ(answer.body[2], std::string(1000, 'y'));
}

// With room for one session, the second client is refused at the probe with a line that says why,
// before it gets a port of its own.
TEST_F(GatewayTest, ProbeIsTurnedAwayWhenTheSessionLimitIsReached) {
    startGateway([](GatewayConfig& config) { config.maxSessions = 1; });
    LineClient first = session();
    std::string line;
    EXPECT_FALSE(LineClient::probe(port(), &line));
    EXPECT_THAT(line, StartsWith("busy"));
    first.request({"$dis"});
    EXPECT_TRUE(first.closedByPeer());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The connection can close a little before the session stops counting, so the test waits for
    // the count before it probes again.
    while (gateway_->activeSessions() > 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(LineClient::probe(port()));
}

// The client connects and then sends nothing, so the close can only come from the gateway's side.
TEST_F(GatewayTest, IdleSessionIsClosed) {
    startGateway([](GatewayConfig& config) { config.idleTimeout = std::chrono::milliseconds(50); });
    LineClient client = session();
    EXPECT_TRUE(client.closedByPeer());
}

// Shares a gateway that ends transactions left idle for 800 ms. SetUp leaves one committed row,
// 'committed', which the tests count on, and its session ends with the transaction closed.
// walRestarts() makes an open read transaction visible from outside: an old snapshot keeps SQLite
// from starting its write-ahead log again.
class IdleTransactionTest : public GatewayFixture {
protected:
    void SetUp() override {
        startGateway([](GatewayConfig& config) {
            config.idleInTransactionTimeout = std::chrono::milliseconds(800);
        });
        LineClient setup = session();
        exec(setup, "CREATE TABLE t (v TEXT)");
        exec(setup, "INSERT INTO t VALUES ('committed')");
        setup.request({"$commit"});
    }

    // A TRUNCATE checkpoint of main.db from a connection of the test's own: true when it
    // could restart the WAL (no reader held it), which leaves the WAL file empty.
    bool walRestarts() {
        // The path repeats the data folder and file name that startGateway() configures for "main"
        // and has to change with them.
        const std::filesystem::path file = temp_.path() / "data" / "main.db";
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        // Starting at -1 keeps a call that never ran from looking like a log with 0 frames.
        int logFrames = -1;
        int checkpointed = -1;
        // A connection knows the file is in WAL mode once it has read from it.
        if (rc == SQLITE_OK) {
            rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
        }
        if (rc == SQLITE_OK) {
            // No busy time-out is set on this connection, so a reader in the way makes the call
            // fail at once instead of waiting. After a successful TRUNCATE the log has 0 frames.
            rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames,
                                           &checkpointed);
        }
        // sqlite3_open_v2() usually hands out a handle even when it fails, so the close is
        // unconditional; a null handle is accepted as well.
        sqlite3_close(db);
        std::error_code error;
        // The callers keep a gateway session open. If the connection just closed were the last
        // one, SQLite would normally delete the log file, file_size() would report an error and
        // the result would be false.
        const auto walBytes = std::filesystem::file_size(file.string() + "-wal", error);
        return rc == SQLITE_OK && logFrames == 0 && !error && walBytes == 0;
    }

    // Polls every 20 ms for up to 10 seconds. done is called once more after the loop, even when
    // it has just returned true, so it has to be repeatable and stay true once it is.
    static bool eventually(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }

    // Constructed before SetUp() starts the gateway, so it is in place for its first log lines,
    // and destroyed only after TearDown() has joined the server thread.
    LogCapture log_;
};

TEST_F(IdleTransactionTest, AnIdleReaderIsRolledBackSoThatTheWalRestartsAndGoesOn) {
    LineClient reader = session();
    EXPECT_EQ(reader.request({"$tran1", "select count(*) from t"}).body,
              body({"count(*)", "1", "1"}));
    LineClient writer = session();
    exec(writer, "INSERT INTO t VALUES ('meanwhile')");
    writer.request({"$commit"});
    // The reader's snapshot predates the commit: the WAL cannot restart under it.
    EXPECT_FALSE(walRestarts());
    // Nothing is sent in the meantime, so the only thing that can release the snapshot is the
    // gateway rolling the reader back after 800 ms.
    ASSERT_TRUE(eventually([&] { return walRestarts(); }));
    // Exactly one: the writer is idle as well, but its commit left no transaction to roll back.
    EXPECT_EQ(log_.countContaining("in a transaction that only read: rolled back"), 1u);
    // The session goes on, in a new transaction that sees the commit.
    EXPECT_EQ(reader.request({"$tran1", "select count(*) from t"}).body,
              body({"count(*)", "1", "2"}));
}

// A transaction that wrote is treated more strictly than one that only read: the client loses its
// changes, so its session ends too instead of going on in a new transaction.
TEST_F(IdleTransactionTest, AnIdleWriterIsRolledBackAndItsSessionEnded) {
    LineClient writer = session();
    exec(writer, "INSERT INTO t VALUES ('never committed')");
    EXPECT_TRUE(writer.closedByPeer());
    EXPECT_EQ(log_.countContaining("in a transaction that wrote: rolled back, its changes are "
                                   "lost, and the session ended"),
              1u);
    LineClient other = session();
    EXPECT_EQ(other.request({"$tran1", "select v from t"}).body, body({"v", "1", "committed"}));
    // A TRUNCATE checkpoint needs the write lock, so its success shows that the ended session no
    // longer holds it.
    EXPECT_TRUE(walRestarts());
}

// The limit is about open transactions, not quiet sessions. One session has committed and the
// other has run nothing, so neither has a transaction that could be ended.
TEST_F(IdleTransactionTest, ACommittedOrUnusedSessionIsLeftAlone) {
    LineClient committed = session();
    exec(committed, "INSERT INTO t VALUES ('kept')");
    committed.request({"$commit"});
    LineClient unused = session();
    // Nearly twice the limit of 800 ms, so a session wrongly counted as idle in a transaction
    // would have been ended by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(committed.request({"$tran1", "select count(*) from t"}).body,
              body({"count(*)", "1", "2"}));
    EXPECT_EQ(unused.request({"$tran1", "select count(*) from t"}).body,
              body({"count(*)", "1", "2"}));
    EXPECT_EQ(log_.countContaining("idle for"), 0u);
}

TEST_F(GatewayTest, AnswerLimitEndsTheAnswerWithANoticeRow) {
    startGateway([](GatewayConfig& config) { config.maxAnswerRows = 3; });
    LineClient client = session();
    exec(client, "CREATE TABLE t (a INTEGER, b INTEGER)");
    exec(client, "INSERT INTO t VALUES (1, 1), (2, 2), (3, 3), (4, 4), (5, 5)");
    const Answer answer = client.request({"$tran1", "select a, b from t order by a"});
    ASSERT_TRUE(answer.complete);
    // The heading, the column count and four rows of two values: three rows of data and the
    // notice. The notice starts at index 2 + 3 * 2 = 8.
    ASSERT_EQ(answer.body.size(), 2u + 4u * 2u);
    EXPECT_THAT(answer.body[8], StartsWith("answer cut after 3 rows"));
    // The notice row has a line for its second column too, so a client that reads values in pairs
    // stays in step.
    EXPECT_EQ(answer.body[9], "");
}

// The client speaks SHIFT_JIS while the database holds UTF-8, so text is converted on the way in
// and again on the way out.
TEST_F(GatewayTest, ShiftJisWireStoresUtf8AndAnswersShiftJis) {
    startGateway([](GatewayConfig& config) { config.encoding = "SHIFT_JIS"; });
    const std::string tokyoSjis = "\x93\x8c\x8b\x9e";
    LineClient client = session();
    exec(client, "CREATE TABLE t (v TEXT)");
    exec(client, "INSERT INTO t VALUES ('" + tokyoSjis + "')");
    // hex(v) shows six stored bytes, three for each of the two characters in UTF-8, while v itself
    // comes back as the four bytes that were sent.
    EXPECT_EQ(client.request({"$tran1", "select v, hex(v) from t"}).body,
              body({"v, hex(v)", "2", tokyoSjis.c_str(), "E69DB1E4BAAC"}));
    // The byte opens a two-byte character, but the quote after it cannot be its second half. The
    // statement is refused as a whole and not run with a replacement character.
    EXPECT_THAT(client.request({"$tran2", "select '\x93'"}).body,
                ElementsAre("ERROR the statement is not valid SHIFT_JIS text"));
}

// stopGateway() joins the server thread, so the test could not finish if the gateway waited for
// this statement to end by itself.
TEST_F(GatewayTest, StoppingCancelsAStatementThatNeverEnds) {
    startGateway();
    LineClient client = session();
    // The lines are sent singly because request() would wait for an answer that does not come.
    client.sendLine("$tran1");
    client.sendLine(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
        "SELECT count(*) FROM n");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The statement has to be running before the stop; otherwise the test could pass without
    // anything being cancelled.
    while (gateway_->runningStatements() == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(gateway_->runningStatements(), 1u);
    stopGateway();
    EXPECT_FALSE(client.readAnswer().complete);
}

// The recursion has no end condition, and count(*) gives its row only when its input ends, so
// nothing is sent before the statement is cancelled.
constexpr const char* kEndless =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n";

// Waits up to limit for the gateway's number of running statements to become wanted.
bool runningBecomes(Gateway& gateway, std::size_t wanted, std::chrono::seconds limit) {
    // The number must match exactly, and it covers the whole gateway, so this suits tests that run
    // one statement at a time. The number is checked before the time, so a value already right
    // succeeds at once.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (gateway.runningStatements() != wanted) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs once for each layout, since a query in either must notice that its client has gone. The
// insert before the endless query gives the session a write lock and a row whose rollback can be
// seen.
TEST_F(GatewayTest, ClientThatLeavesHasItsStatementCancelledAndItsWorkRolledBack) {
    startGateway();
    {
        LineClient setup = session();
        exec(setup, "CREATE TABLE t (v INTEGER)");
        setup.request({"$commit"});
    }
    for (const char* layout : {"$tran1", "$tran2"}) {
        {
            LineClient client = session();
            exec(client, "INSERT INTO t VALUES (1)");
            client.sendLine(layout);
            client.sendLine(kEndless);
            // The client must not leave before its statement is running. The end of this scope
            // then destroys it and closes the connection in the middle of the query.
            ASSERT_TRUE(runningBecomes(*gateway_, 1, std::chrono::seconds(10)));
        }
        // The client has closed its connection: nobody waits for the answer.
        EXPECT_TRUE(runningBecomes(*gateway_, 0, std::chrono::seconds(5))) << layout;
        // Its insert is rolled back and its write lock gone: another session writes at once.
        LineClient other = session();
        EXPECT_EQ(other.request({"$tran1", "select count(*) from t"}).body,
                  body({"count(*)", "1", "0"}));
        exec(other, "INSERT INTO t VALUES (2)");
        // Takes the row back, so the next layout starts from an empty table again and can expect a
        // count of 0.
        EXPECT_EQ(other.request({"$roll"}).body, body({"rolled back"}));
    }
}

// The limit of 300 ms is hit three times, twice before a row was sent and once after. The
// uncommitted row from before must survive all three, because only the statement is cancelled and
// not the transaction.
TEST_F(GatewayTest, StatementTimeOutCancelsALongStatementAndTheSessionGoesOn) {
    startGateway(
        [](GatewayConfig& config) { config.statementTimeout = std::chrono::milliseconds(300); });
    LineClient client = session();
    exec(client, "CREATE TABLE t (v INTEGER)");
    exec(client, "INSERT INTO t VALUES (1)");
    const auto started = std::chrono::steady_clock::now();
    // HYT00 is the ODBC state for an expired time-out. As no row has been sent yet, the error can
    // still take the place of the heading.
    EXPECT_THAT(
        client.request({"$tran1", kEndless}).body,
        ElementsAre(AllOf(StartsWith("ERROR [HYT00]"), HasSubstr("statement_timeout_s")), "0"));
    EXPECT_THAT(client.request({"$tran2", kEndless}).body,
                ElementsAre(StartsWith("ERROR [HYT00]")));
    // Rows already streaming: the answer ends with the error as its last row.
    const Answer streamed = client.request(
        {"$tran1",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n "
         "WHERE i = 1 OR i % 100000000 = 0"});
    ASSERT_TRUE(streamed.complete);
    EXPECT_THAT(
        streamed.body,
        ElementsAre("i", "1", "1", AllOf(StartsWith("ERROR [HYT00]"), HasSubstr("was cancelled"))));
    // Three time-outs of 300 ms take about one second; the wide bound allows for slow machines and
    // still catches a limit that is not applied.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // The session's transaction is still open and its work still there until it ends it.
    EXPECT_EQ(client.request({"$tran1", "select count(*) from t"}).body,
              body({"count(*)", "1", "1"}));
    EXPECT_EQ(client.request({"$commit"}).body, body({"committed"}));
}

// The connect answer offers "$cancel"; sent while a statement runs or streams, it cancels the
// statement, which is answered [HY008], and the session and its transaction go on. A "$cancel"
// read between requests is not answered.
TEST_F(GatewayTest, CancelLineCancelsTheRunningStatementAndTheTransactionGoesOn) {
    startGateway();
    LineClient client = LineClient::open(port());
    EXPECT_THAT(
        client.connect("Admin/@main").body,
        ElementsAre(AllOf(StartsWith("connected to main (SQLite"), EndsWith(" [$cancel]"))));
    exec(client, "CREATE TABLE t (v INTEGER)");
    exec(client, "INSERT INTO t VALUES (1)");
    // Sends a request, waits until it runs, cancels it and returns the answer. The wait for 0
    // comes first because the previous statement may still be counted; its 1 would end the second
    // wait too early. EXPECT is used since ASSERT cannot leave a function that returns a value.
    const auto cancelled = [&](const std::vector<std::string>& request) {
        // The statement before has ended (its answer comes before it has quite).
        EXPECT_TRUE(runningBecomes(*gateway_, 0, std::chrono::seconds(10)));
        for (const std::string& line : request) {
            client.sendLine(line);
        }
        EXPECT_TRUE(runningBecomes(*gateway_, 1, std::chrono::seconds(10)));
        client.sendLine("$cancel");
        return client.readAnswer();
    };
    EXPECT_THAT(cancelled({"$tran1", kEndless}).body,
                ElementsAre("ERROR [HY008] cancelled at the client's request", "0"));
    EXPECT_THAT(cancelled({"$tran2", kEndless}).body,
                ElementsAre("ERROR [HY008] cancelled at the client's request"));
    // Rows already streaming: the answer ends with the cancel as its last row.
    EXPECT_THAT(cancelled({"$tran1",
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                           "SELECT i FROM n WHERE i = 1 OR i % 100000000 = 0"})
                    .body,
                ElementsAre("i", "1", "1", "ERROR [HY008] cancelled at the client's request"));
    // A cancel sent with its request, before the statement could start, cancels it too.
    client.sendLine("$tran1");
    // No wait between the lines here, so the cancel may reach the gateway before the statement has
    // started.
    client.sendLine(kEndless);
    client.sendLine("$cancel");
    EXPECT_THAT(client.readAnswer().body,
                ElementsAre("ERROR [HY008] cancelled at the client's request", "0"));
    // Each "$cancel" is still in the stream, and a late one follows: none gets an answer.
    client.sendLine("$cancel");
    EXPECT_EQ(client.request({"$tran1", "select count(*) from t"}).body,
              body({"count(*)", "1", "1"}));
    EXPECT_EQ(client.request({"$commit"}).body, body({"committed"}));

    // SQLite takes the whole transaction with a statement that writes: the answer says so.
    exec(client, "INSERT INTO t VALUES (2)");
    // The subquery would add 0 to v but has to count an endless recursion first, so the cancel
    // meets a write in progress. When such a write is interrupted inside a transaction, SQLite
    // rolls back the entire transaction, which also takes the insert of 2.
    EXPECT_THAT(cancelled({"$tran2",
                           "UPDATE t SET v = v + (SELECT count(*) - count(*) FROM (WITH RECURSIVE "
                           "n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n))"})
                    .body,
                ElementsAre("ERROR [HY008] cancelled at the client's request; the database "
                            "rolled back the transaction with it, the session's earlier work not "
                            "committed included"));
    // The row left is the 1 committed above, and the session answers without a new connect.
    EXPECT_EQ(client.request({"$tran1", "select count(*) from t"}).body,
              body({"count(*)", "1", "1"}));
}

// A stop must not commit what a client left open. The table is committed and the row is not, so
// after the restart the table exists and is empty.
TEST_F(GatewayTest, StoppingRollsBackOpenSessions) {
    startGateway();
    LineClient client = session();
    exec(client, "CREATE TABLE t (v INTEGER)");
    client.request({"$commit"});
    exec(client, "INSERT INTO t VALUES (1)");
    stopGateway();
    EXPECT_TRUE(client.closedByPeer());
    // The second gateway opens the same database file, as the temporary folder lives as long as
    // the fixture. Its port may differ, so session() asks for it again.
    startGateway();
    LineClient after = session();
    EXPECT_EQ(after.request({"$tran1", "select count(*) from t"}).body,
              body({"count(*)", "1", "0"}));
}

}  // namespace
}  // namespace gateway::testing_support
