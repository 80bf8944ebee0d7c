// The gateway on a real PostgreSQL server, through PostgreSQL's own ODBC driver and through
// libpq: a private cluster per test (testing/postgres_cluster.h), in what only PostgreSQL is
// asked (the cases of every kind of server are in server_gateway_test.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gateway/backend/odbc/odbc_connection.h"
#include "gateway/backend/odbc/odbc_error.h"
#include "gateway/backend/odbc/odbc_statement.h"
#include "gateway/wire/wire_format.h"
#include "server_gateway.h"
#include "streaming_program.h"
#include "testing/child_process.h"
#include "testing/postgres_cluster.h"

namespace gateway::testing_support {
namespace {

using testing::ElementsAre;

// The settings a PostgreSQL source needs for its answers to stream: rows come from a cursor,
// so many at a time, instead of the whole result at once.
constexpr const char* kStreaming = "UseDeclareFetch=1;Fetch=1000";

// The cases of both ways to PostgreSQL.
class PostgresGateway : public ServerGateway,
                        public testing::WithParamInterface<const ServerKind*> {
protected:
    const ServerKind& kind() const override { return *GetParam(); }
};

std::string kindName(const testing::TestParamInfo<const ServerKind*>& info) {
    return info.param->name;
}

class PostgresOdbcGateway : public ServerGateway {
protected:
    const ServerKind& kind() const override { return postgresKind(); }
};

// The values as the driver itself gives them to unixODBC's isql on the same connection.
TEST_F(PostgresOdbcGateway, ValuesOfEveryKindAreTheDriversOwnTextAsIsqlShowsIt) {
    const std::string isql = testsupport::findProgram("isql");
    if (isql.empty()) {
        GTEST_SKIP() << "isql (unixodbc) is not installed";
    }
    const std::string query =
        "select 42, -7::bigint, 1.50::numeric(6, 2), 0.1::float8, 1e300::float8, true, false, "
        "date '2024-02-29', timestamp '2024-02-29 13:14:15.5', interval '1 day 2 hours', "
        "'東京タワー'::text, repeat('長い', 140), ''::text, 'NULL'::text, "
        "'\\x00ff'::bytea, '{1,2}'::int[], '550e8400-e29b-41d4-a716-446655440000'::uuid";
    const Answer answer = serverSession().request({"$tran1", query});
    ASSERT_TRUE(answer.complete);
    ASSERT_GE(answer.body.size(), 2u);
    ASSERT_EQ(answer.body[1], "17") << testing::PrintToString(answer.body);
    std::string gatewayRow;
    for (std::size_t i = 2; i < answer.body.size(); ++i) {
        gatewayRow += (i > 2 ? "|" : "") + readValue(answer.body[i]).value_or("");
    }
    testsupport::ChildProcess child(
        isql, {"-b", "-d|", "-L4000", "-k", server_->connectionString(kStreaming)});
    child.writeInput(query + "\n");
    const testsupport::ChildProcess::Result result = child.finish(std::chrono::seconds(30));
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(gatewayRow + "\n", result.out);
}

TEST_P(PostgresGateway, TableListingNamesTheTables) {
    LineClient client = serverSession();
    exec(client, "create view t_view as select id from t");
    EXPECT_THAT(client.request({"$shtables", "t%"}).body,
                ElementsAre("TABLE_NAME, TABLE_TYPE", "2", "t", "TABLE", "t_view", "VIEW"));
}

class PostgresValueLimit : public PostgresGateway {
protected:
    void configure(GatewayConfig& config) const override { config.maxValueBytes = 100000; }
};

// A long value comes through the driver in parts; one longer than max_value_bytes answers an
// error naming the setting, in the layout of its request, and the session goes on.
TEST_P(PostgresValueLimit, LongValuesComeWholeUpToTheLimitAndAnErrorBeyondIt) {
    LineClient client = serverSession();
    // 100000 bytes exactly, of two-byte characters, so that parts end inside characters.
    EXPECT_EQ(single(client, "select repeat('é', 50000)"), [] {
        std::string text;
        for (int i = 0; i < 50000; ++i) {
            text += "é";
        }
        return text;
    }());
    for (const std::string sql :
         {"select 1, repeat('x', 100001)", "select 1, repeat('x', 100000) || 'é'"}) {
        const Answer rows = client.request({"$tran1", sql});
        ASSERT_TRUE(rows.complete) << sql;
        EXPECT_THAT(rows.body, testing::ElementsAre(testing::_, "2",
                                                    testing::HasSubstr("(max_value_bytes)"), ""))
            << sql;
        const Answer plain = client.request({"$tran2", sql});
        EXPECT_THAT(plain.body,
                    testing::ElementsAre(testing::_, testing::HasSubstr("(max_value_bytes)")))
            << sql;
    }
    EXPECT_EQ(single(client, "select 'still here'"), "still here");
}

// Rows are computed as they are fetched: a setting changed by a later row of a read-only
// session's result is found when the result ends, its transaction rolled back, and the next
// statement or commit answers so instead of running.
TEST_P(PostgresGateway, ReadOnlyLeftByALaterRowIsUndoneAndTold) {
    LineClient client = serverSession();
    ASSERT_THAT(client.request({"$reado"}).body, ElementsAre("read-only"));
    const std::string query =
        "select n, case when n = 2500 then set_config('default_transaction_read_only', 'off', "
        "false) end from generate_series(1, 3000) as n";
    for (const std::vector<std::string>& next :
         {std::vector<std::string>{"$tran2", "select 1"}, {"$commit"}}) {
        const Answer rows = client.request({"$tran1", query});
        ASSERT_TRUE(rows.complete);
        // The column names, their number, then two values a row.
        EXPECT_EQ(rows.body.size(), 2u + 2 * 3000);
        EXPECT_THAT(client.request(next).body,
                    ElementsAre(testing::AllOf(testing::StartsWith("ERROR [25006]"),
                                               testing::HasSubstr("default_transaction_read_only "
                                                                  "off"))))
            << next.back();
        EXPECT_EQ(single(client, "show default_transaction_read_only"), "on");
        EXPECT_THAT(client.request({"$tran2", "insert into t values (1, 'x')"}).body,
                    ElementsAre(testing::StartsWith("ERROR [25006]")));
        client.request({"$commit"});
    }
    EXPECT_TRUE(committedRows().empty());
}

INSTANTIATE_TEST_SUITE_P(Drivers, PostgresGateway, testing::Values(&postgresKind(), &libpqKind()),
                         kindName);
INSTANTIATE_TEST_SUITE_P(Drivers, PostgresValueLimit,
                         testing::Values(&postgresKind(), &libpqKind()), kindName);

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
    TextSink value;
    ASSERT_TRUE(next.value(1, value, 1024));
    EXPECT_EQ(value.text, "still here");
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
    TextSink value;
    ASSERT_TRUE(statement.value(1, value, 1024));
    EXPECT_EQ(value.text, "next");
    EXPECT_FALSE(statement.fetch());
    // A second statement while the first lives gets a handle of its own.
    OdbcStatement other(connection);
    EXPECT_NE(other.handle(), first);
    ASSERT_TRUE(other.execute("select 3"));
}

// The program on a source of each kind: "connection" through the ODBC driver, "postgres"
// through libpq.
class PostgresGatewayProgram : public testing::TestWithParam<const char*> {};

TEST_P(PostgresGatewayProgram, HundredThousandRowsStreamInBoundedMemory) {
    if (testsupport::PostgresCluster::serverPrograms().empty()) {
        GTEST_SKIP() << "PostgreSQL's server is not installed";
    }
    testsupport::PostgresCluster cluster;
    const std::string key = GetParam();
    StreamingProgram(key == "postgres" ? cluster.conninfo() : cluster.connectionString(kStreaming),
                     key)
        .expectLargeAnswerInBoundedMemory(
            "select n, repeat('x', 200) || n, 'ß' || n from generate_series(1, " +
            std::to_string(StreamingProgram::kRows) + ") as n");
}

INSTANTIATE_TEST_SUITE_P(SourceKinds, PostgresGatewayProgram,
                         testing::Values("connection", "postgres"));

}  // namespace
}  // namespace gateway::testing_support
