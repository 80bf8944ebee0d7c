// Statements on a real PostgreSQL server that the gateway stops: one that runs past the
// statement time-out, and one whose client leaves while it runs (SQLCancel through the ODBC
// backend, PQcancel through libpq's).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "server_gateway.h"

namespace gateway::testing_support {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

// Each case runs once for each kind listed at the end, the parameter being a pointer to that kind,
// so an expected answer must hold for both drivers alike.
class PostgresStatements : public ServerGateway,
                           public testing::WithParamInterface<const ServerKind*> {
protected:
    const ServerKind& kind() const override { return *GetParam(); }
    // 1.5 s leaves polls 20 ms apart time to see the statement active, yet is far below the 60 s
    // it would sleep.
    void configure(GatewayConfig& config) const override {
        config.statementTimeout = std::chrono::milliseconds(1500);
    }

    // Whether the server still runs a pg_sleep for anyone, seen by its superuser.
    bool serverSleeps() const {
        // The pid condition leaves out this very query, whose own text holds pg_sleep(60). The
        // state condition leaves out idle sessions, for which pg_stat_activity still shows the
        // last statement. The count comes back as text.
        return server_
                   ->adminQuery(
                       "select count(*) from pg_stat_activity where query like "
                       "'%pg_sleep(60)%' and state = 'active' and pid <> pg_backend_pid()")
                   .front() != "0";
    }
};

TEST_P(PostgresStatements, TimeOutCancelsTheStatementOnTheServer) {
    LineClient client = serverSession();
    const auto started = std::chrono::steady_clock::now();
    client.sendLine("$tran1");
    client.sendLine("select pg_sleep(60)");
    const auto limit = started + std::chrono::seconds(10);
    while (!serverSleeps() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(serverSleeps());
    // An answer to $tran1 keeps its layout on an error: the error stands where the column names
    // would, then a row count of 0.
    EXPECT_THAT(client.readAnswer().body, ElementsAre(StartsWith("ERROR [HYT00]"), "0"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // Asked once, without polling: the statement must be gone from the server by the time the
    // client has its answer.
    EXPECT_FALSE(serverSleeps());
    // The session goes on in a transaction of its own.
    EXPECT_EQ(client.request({"$roll"}).body, (std::vector<std::string>{"rolled back"}));
    EXPECT_EQ(client.request({"$tran1", "select 7"}).body,
              (std::vector<std::string>{"?column?", "1", "7"}));
}

TEST_P(PostgresStatements, ClientThatLeavesHasItsStatementCancelled) {
    stopGateway();
    startServerGateway();
    {
        // The block ends the client's life while its answer is still unread, which is how it
        // leaves.
        LineClient client = serverSession();
        client.sendLine("$tran2");
        client.sendLine("select pg_sleep(60)");
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!serverSleeps() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(serverSleeps());
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for both, since the server and the gateway's own count need not settle at the same
    // moment.
    while ((serverSleeps() || gateway_->runningStatements() != 0) &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(serverSleeps());
    EXPECT_EQ(gateway_->runningStatements(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, PostgresStatements,
                         testing::Values(&postgresKind(), &libpqKind()),
                         [](const testing::TestParamInfo<const ServerKind*>& info) {
                             return info.param->name;
                         });

}  // namespace
}  // namespace gateway::testing_support
