// The gateway on a real PostgreSQL server, through PostgreSQL's own ODBC driver: a private
// cluster per test (testing/postgres_cluster.h), sessions over the wire as a client makes them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gateway/odbc_connection.h"
#include "gateway/odbc_error.h"
#include "gateway/odbc_statement.h"
#include "gateway/wire_format.h"
#include "gateway_fixture.h"
#include "streaming_program.h"
#include "testing/child_process.h"
#include "testing/postgres_cluster.h"

namespace gateway::testing_support {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// The settings a PostgreSQL source needs for its answers to stream: rows come from a cursor,
// so many at a time, instead of the whole result at once.
constexpr const char* kStreaming = "UseDeclareFetch=1;Fetch=1000";

class PostgresGateway : public GatewayFixture {
protected:
    void SetUp() override {
        if (testsupport::PostgresCluster::serverPrograms().empty()) {
            GTEST_SKIP() << "PostgreSQL's server is not installed";
        }
        ASSERT_FALSE(testsupport::PostgresCluster::odbcDriver().empty())
            << "PostgreSQL's server is installed but its ODBC driver (odbc-postgresql) is not";
        cluster_ = std::make_unique<testsupport::PostgresCluster>();
        cluster_->superuserQuery("create table t (id integer primary key, v text)");
        cluster_->superuserQuery("alter table t owner to " + cluster_->user());
        startGateway([this](GatewayConfig& config) {
            config.sources["pg"] = {DataSource::Kind::ConnectionString,
                                    cluster_->connectionString(kStreaming), std::nullopt};
        });
    }

    LineClient pgSession() {
        LineClient client = LineClient::open(port());
        const Answer answer = client.connect("anyone/@pg");
        EXPECT_THAT(answer.body, ElementsAre(StartsWith("connected to pg (PostgreSQL")));
        return client;
    }

    // The one value of a one-row, one-column "$tran1" answer.
    static std::string single(LineClient& client, const std::string& sql) {
        const Answer answer = client.request({"$tran1", sql});
        EXPECT_TRUE(answer.complete) << sql;
        EXPECT_EQ(answer.body.size(), 3u) << sql << ": " << testing::PrintToString(answer.body);
        return answer.body.size() == 3 ? answer.body[2] : std::string();
    }

    // What the server holds in t, seen by its superuser outside the gateway.
    std::vector<std::string> committedRows() const {
        return cluster_->superuserQuery("select id, coalesce(v, '<null>') from t order by id");
    }

    std::unique_ptr<testsupport::PostgresCluster> cluster_;
};

TEST_F(PostgresGateway, CommitAndRollbackAreSeenFromASecondSession) {
    LineClient writer = pgSession();
    LineClient reader = pgSession();
    exec(writer, "insert into t values (1, 'kept')");
    EXPECT_EQ(single(reader, "select count(*) from t"), "0");
    EXPECT_THAT(writer.request({"$commit"}).body, ElementsAre("committed"));
    EXPECT_EQ(single(reader, "select count(*) from t"), "1");

    exec(writer, "insert into t values (2, 'undone')");
    EXPECT_THAT(writer.request({"$roll"}).body, ElementsAre("rolled back"));
    EXPECT_EQ(single(reader, "select count(*) from t"), "1");

    // A failed statement takes back itself alone: the work before it still commits.
    exec(writer, "insert into t values (3, 'before the failure')");
    EXPECT_THAT(writer.request({"$tran2", "insert into t values (1, 'duplicate')"}).body,
                ElementsAre(StartsWith("ERROR [23505]")));
    EXPECT_THAT(writer.request({"$commit"}).body, ElementsAre("committed"));
    EXPECT_THAT(committedRows(), ElementsAre("1|kept", "3|before the failure"));

    // SQL of the client's own that ends the transaction: the next statement is in a new one.
    exec(writer, "commit");
    exec(writer, "insert into t values (4, 'after commit in SQL')");
    EXPECT_THAT(writer.request({"$roll"}).body, ElementsAre("rolled back"));
    EXPECT_EQ(single(reader, "select count(*) from t"), "2");
}

TEST_F(PostgresGateway, ReadOnlyRefusesWritesUntilReadWriteAgain) {
    LineClient client = pgSession();
    exec(client, "insert into t values (1, 'before')");
    // A transaction with changes keeps its mode: the switch waits for its end.
    EXPECT_THAT(client.request({"$reado"}).body,
                ElementsAre(AllOf(StartsWith("ERROR [25001]"), HasSubstr("commit or roll back"))));
    EXPECT_THAT(client.request({"$commit"}).body, ElementsAre("committed"));
    EXPECT_THAT(committedRows(), ElementsAre("1|before"));

    EXPECT_THAT(client.request({"$reado"}).body, ElementsAre("read-only"));
    EXPECT_EQ(single(client, "show transaction_read_only"), "on");
    EXPECT_THAT(client.request({"$tran2", "insert into t values (2, 'refused')"}).body,
                ElementsAre(StartsWith("ERROR [25006]")));
    // Ending a transaction, by command or in SQL, does not end read-only.
    for (const std::vector<std::string>& end : {std::vector<std::string>{"$roll"},
                                                {"$commit"},
                                                {"$tran2", "rollback"},
                                                {"$tran2", "commit"}}) {
        client.request(end);
        EXPECT_THAT(client.request({"$tran2", "delete from t"}).body,
                    ElementsAre(StartsWith("ERROR [25006]")))
            << end.back();
    }
    // Nor can the session's own SQL undo it: a setting changed by one statement is put back
    // when the transaction ends, and a text of several statements is refused.
    using Requests = std::vector<std::vector<std::string>>;
    for (const Requests& undo :
         {Requests{{"$tran2", "set session characteristics as transaction read write"},
                   {"$tran2", "commit"}},
          Requests{{"$tran2", "select set_config('default_transaction_read_only', 'off', false)"},
                   {"$commit"}},
          Requests{{"$tran2", "set transaction_read_only = off"}, {"$roll"}}}) {
        for (const std::vector<std::string>& request : undo) {
            client.request(request);
        }
        EXPECT_THAT(client.request({"$tran2", "delete from t"}).body,
                    ElementsAre(StartsWith("ERROR [25006]")))
            << undo.front().back();
    }
    for (const char* several : {"set session characteristics as transaction read write; commit; "
                                "insert into t values (8, 'written')",
                                "select 1;/* */insert into t values (9, 'written')"}) {
        EXPECT_THAT(client.request({"$tran2", several}).body,
                    ElementsAre(AllOf(StartsWith("ERROR [25006]"), HasSubstr("several"))))
            << several;
    }
    EXPECT_THAT(committedRows(), ElementsAre("1|before"));
    // Reads of a read-only transaction do not keep it from becoming read-write.
    EXPECT_EQ(single(client, "select count(*) from t"), "1");
    EXPECT_THAT(client.request({"$readw"}).body, ElementsAre("read-write"));
    exec(client, "insert into t values (2, 'after')");
    EXPECT_THAT(client.request({"$roll"}).body, ElementsAre("rolled back"));
    exec(client, "insert into t values (3, 'after')");
    EXPECT_THAT(client.request({"$commit"}).body, ElementsAre("committed"));
    EXPECT_THAT(committedRows(), ElementsAre("1|before", "3|after"));
}

TEST_F(PostgresGateway, NullAndJapaneseValuesComeAsStored) {
    LineClient client = pgSession();
    exec(client,
         "insert into t values (1, '東京タワー'), (2, NULL), (3, 'NULL'), (4, ''), "
         "(5, repeat('日本語', 400))");
    const Answer answer = client.request({"$tran1", "select id, v from t order by id"});
    ASSERT_TRUE(answer.complete);
    ASSERT_EQ(answer.body.size(), 12u) << testing::PrintToString(answer.body);
    EXPECT_EQ(answer.body[0], "id, v");
    EXPECT_EQ(answer.body[1], "2");
    std::vector<std::optional<std::string>> values;
    for (std::size_t row = 0; row < 5; ++row) {
        values.push_back(WireFormat::readValue(answer.body[3 + 2 * row]));
    }
    std::string long_text;
    for (int i = 0; i < 400; ++i) {
        long_text += "日本語";
    }
    EXPECT_THAT(values,
                ElementsAre(std::optional<std::string>("東京タワー"), std::nullopt,
                            std::optional<std::string>("NULL"), std::optional<std::string>(""),
                            std::optional<std::string>(long_text)));
    // Values the client sends arrive whole too: the server counts characters, not bytes.
    EXPECT_EQ(single(client, "select length(v) from t where v = '東京タワー'"), "5");
}

// The values as the driver itself gives them to unixODBC's isql on the same connection.
TEST_F(PostgresGateway, ValuesOfEveryKindAreTheDriversOwnTextAsIsqlShowsIt) {
    const std::string isql = testsupport::findProgram("isql");
    if (isql.empty()) {
        GTEST_SKIP() << "isql (unixodbc) is not installed";
    }
    const std::string query =
        "select 42, -7::bigint, 1.50::numeric(6, 2), 0.1::float8, 1e300::float8, true, false, "
        "date '2024-02-29', timestamp '2024-02-29 13:14:15.5', interval '1 day 2 hours', "
        "'東京タワー'::text, repeat('長い', 140), ''::text, 'NULL'::text, "
        "'\\x00ff'::bytea, '{1,2}'::int[], '550e8400-e29b-41d4-a716-446655440000'::uuid";
    const Answer answer = pgSession().request({"$tran1", query});
    ASSERT_TRUE(answer.complete);
    ASSERT_GE(answer.body.size(), 2u);
    ASSERT_EQ(answer.body[1], "17") << testing::PrintToString(answer.body);
    std::string gatewayRow;
    for (std::size_t i = 2; i < answer.body.size(); ++i) {
        gatewayRow += (i > 2 ? "|" : "") + WireFormat::readValue(answer.body[i]).value_or("");
    }
    testsupport::ChildProcess child(
        isql, {"-b", "-d|", "-L4000", "-k", cluster_->connectionString(kStreaming)});
    child.writeInput(query + "\n");
    const testsupport::ChildProcess::Result result = child.finish(std::chrono::seconds(30));
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(gatewayRow + "\n", result.out);
}

TEST_F(PostgresGateway, LostConnectionIsReportedOnEveryLaterRequest) {
    LineClient victim = pgSession();
    LineClient other = pgSession();
    exec(victim, "insert into t values (1, 'lost with the connection')");
    const std::string pid = single(victim, "select pg_backend_pid()");
    // The driver shows a boolean as 1 or 0.
    ASSERT_EQ(single(other, "select pg_terminate_backend(" + pid + ")"), "1");

    const Answer failed = victim.request({"$tran2", "insert into t values (2, 'x')"});
    ASSERT_TRUE(failed.complete);
    EXPECT_THAT(failed.body, ElementsAre(StartsWith("ERROR [")));
    // Never "committed": the transaction is gone with the connection.
    for (const std::vector<std::string>& request :
         {std::vector<std::string>{"$commit"}, {"$roll"}, {"$tran2", "select 1"}, {"$reado"}}) {
        const Answer answer = victim.request(request);
        ASSERT_TRUE(answer.complete) << request.front();
        EXPECT_THAT(answer.body,
                    ElementsAre(AllOf(StartsWith("ERROR [08003]"),
                                      HasSubstr("connection to the database was lost"))))
            << request.front();
    }
    const Answer rows = victim.request({"$tran1", "select 1"});
    ASSERT_TRUE(rows.complete);
    ASSERT_EQ(rows.body.size(), 2u);
    EXPECT_THAT(rows.body[0], StartsWith("ERROR [08003]"));
    EXPECT_EQ(rows.body[1], "0");
    EXPECT_THAT(victim.request({"$shtables", "%"}).body,
                ElementsAre(StartsWith("ERROR [08003]"), "0"));

    EXPECT_TRUE(committedRows().empty());
    // A new connect starts afresh.
    EXPECT_THAT(victim.connect("anyone/@pg").body, ElementsAre(StartsWith("connected to pg")));
    EXPECT_EQ(single(victim, "select count(*) from t"), "0");
}

TEST_F(PostgresGateway, TableListingNamesTheTables) {
    LineClient client = pgSession();
    exec(client, "create view t_view as select id from t");
    EXPECT_THAT(client.request({"$shtables", "t%"}).body,
                ElementsAre("TABLE_NAME, TABLE_TYPE", "2", "t", "TABLE", "t_view", "VIEW"));
}

// The connection classes alone on the server.
class PostgresOdbc : public testing::Test {
protected:
    void SetUp() override {
        if (testsupport::PostgresCluster::serverPrograms().empty()) {
            GTEST_SKIP() << "PostgreSQL's server is not installed";
        }
        cluster_ = std::make_unique<testsupport::PostgresCluster>();
    }

    std::unique_ptr<testsupport::PostgresCluster> cluster_;
};

TEST_F(PostgresOdbc, CancelFromAnotherThreadStopsTheRunningStatementOnly) {
    OdbcConnection connection =
        OdbcConnection::withConnectionString(cluster_->connectionString(kStreaming));
    auto running = std::async(std::launch::async, [&connection] {
        OdbcStatement statement(connection);
        try {
            statement.execute("select pg_sleep(60)");
            statement.fetch();
        } catch (const OdbcError& error) {
            return error.sqlState();
        }
        return std::string("not stopped");
    });
    // Cancelled once the server runs it, so that the cancel cannot come too early.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (cluster_->superuserQuery("select count(*) from pg_stat_activity where state = "
                                    "'active' and query like '%pg_sleep(60)%' and pid <> "
                                    "pg_backend_pid()") != std::vector<std::string>{"1"}) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the statement never ran";
    }
    connection.cancel();
    EXPECT_EQ(running.get(), "57014");
    EXPECT_FALSE(connection.lost());
    OdbcStatement next(connection);
    ASSERT_TRUE(next.execute("select 'still here'"));
    ASSERT_TRUE(next.fetch());
    std::string value;
    ASSERT_TRUE(next.value(1, value));
    EXPECT_EQ(value, "still here");
}

TEST_F(PostgresOdbc, StatementsTakeTurnsOnOneHandleThatCarriesNothingOver) {
    OdbcConnection connection =
        OdbcConnection::withConnectionString(cluster_->connectionString(kStreaming));
    SQLHSTMT first = SQL_NULL_HANDLE;
    {
        // Left in the middle of its rows: the cursor goes with the statement.
        OdbcStatement statement(connection);
        first = statement.handle();
        ASSERT_TRUE(statement.execute("select g from generate_series(1, 5000) as g"));
        ASSERT_TRUE(statement.fetch());
    }
    OdbcStatement statement(connection);
    EXPECT_EQ(statement.handle(), first);
    ASSERT_TRUE(statement.execute("select 'next', 2"));
    EXPECT_EQ(statement.columnCount(), 2);
    ASSERT_TRUE(statement.fetch());
    std::string value;
    ASSERT_TRUE(statement.value(1, value));
    EXPECT_EQ(value, "next");
    EXPECT_FALSE(statement.fetch());
    // A second statement while the first lives gets a handle of its own.
    OdbcStatement other(connection);
    EXPECT_NE(other.handle(), first);
    ASSERT_TRUE(other.execute("select 3"));
}

TEST(PostgresGatewayProgram, HundredThousandRowsStreamInBoundedMemory) {
    if (testsupport::PostgresCluster::serverPrograms().empty()) {
        GTEST_SKIP() << "PostgreSQL's server is not installed";
    }
    testsupport::PostgresCluster cluster;
    StreamingProgram(cluster.connectionString(kStreaming))
        .expectLargeAnswerInBoundedMemory(
            "select n, repeat('x', 200) || n, 'ß' || n from generate_series(1, " +
            std::to_string(StreamingProgram::kRows) + ") as n");
}

}  // namespace
}  // namespace gateway::testing_support
