// Statements on a real PostgreSQL server that the gateway stops: one that runs past the
// statement time-out, and one whose client leaves while it runs (SQLCancel through the ODBC
// backend in both cases).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "gateway_fixture.h"
#include "testing/postgres_cluster.h"

namespace gateway::testing_support {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

class PostgresStatements : public GatewayFixture {
protected:
    void SetUp() override {
        if (testsupport::PostgresCluster::serverPrograms().empty()) {
            GTEST_SKIP() << "PostgreSQL's server is not installed";
        }
        ASSERT_FALSE(testsupport::PostgresCluster::odbcDriver().empty())
            << "PostgreSQL's server is installed but its ODBC driver (odbc-postgresql) is not";
        cluster_ = std::make_unique<testsupport::PostgresCluster>();
        startGateway([this](GatewayConfig& config) {
            config.statementTimeout = std::chrono::milliseconds(1500);
            config.sources["pg"] = {DataSource::Kind::ConnectionString,
                                    cluster_->connectionString("UseDeclareFetch=1;Fetch=1000"),
                                    std::nullopt};
        });
    }

    LineClient pgSession() {
        LineClient client = LineClient::open(port());
        EXPECT_THAT(client.connect("anyone/@pg").body,
                    ElementsAre(StartsWith("connected to pg (PostgreSQL")));
        return client;
    }

    // Whether the server still runs a pg_sleep for anyone, seen by its superuser.
    bool serverSleeps() const {
        return cluster_
                   ->superuserQuery(
                       "select count(*) from pg_stat_activity where query like "
                       "'%pg_sleep(60)%' and state = 'active' and pid <> pg_backend_pid()")
                   .front() != "0";
    }

    std::unique_ptr<testsupport::PostgresCluster> cluster_;
};

TEST_F(PostgresStatements, TimeOutCancelsTheStatementOnTheServer) {
    LineClient client = pgSession();
    const auto started = std::chrono::steady_clock::now();
    client.sendLine("$tran1");
    client.sendLine("select pg_sleep(60)");
    const auto limit = started + std::chrono::seconds(10);
    while (!serverSleeps() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(serverSleeps());
    EXPECT_THAT(client.readAnswer().body, ElementsAre(StartsWith("ERROR [HYT00]"), "0"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_FALSE(serverSleeps());
    // The session goes on in a transaction of its own.
    EXPECT_EQ(client.request({"$roll"}).body, (std::vector<std::string>{"rolled back"}));
    EXPECT_EQ(client.request({"$tran1", "select 7"}).body,
              (std::vector<std::string>{"?column?", "1", "7"}));
}

TEST_F(PostgresStatements, ClientThatLeavesHasItsStatementCancelled) {
    stopGateway();
    startGateway([this](GatewayConfig& config) {
        config.sources["pg"] = {DataSource::Kind::ConnectionString,
                                cluster_->connectionString("UseDeclareFetch=1;Fetch=1000"),
                                std::nullopt};
    });
    {
        LineClient client = pgSession();
        client.sendLine("$tran2");
        client.sendLine("select pg_sleep(60)");
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!serverSleeps() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(serverSleeps());
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((serverSleeps() || gateway_->runningStatements() != 0) &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(serverSleeps());
    EXPECT_EQ(gateway_->runningStatements(), 0u);
}

}  // namespace
}  // namespace gateway::testing_support
