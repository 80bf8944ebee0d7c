// Sessions idle inside a transaction on real database servers: what each server tells of the
// transaction decides whether the session goes on after its rollback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "log_capture.h"
#include "server_gateway.h"

namespace gateway::testing_support {
namespace {

using testing::ElementsAre;

class IdleTransactionOnServer : public ServerGateway,
                                public testing::WithParamInterface<const ServerKind*> {
protected:
    const ServerKind& kind() const override { return *GetParam(); }
    void configure(GatewayConfig& config) const override {
        config.idleInTransactionTimeout = std::chrono::milliseconds(500);
    }

    LogCapture log_;
};

TEST_P(IdleTransactionOnServer, AWriterIsEndedAndItsRowsAreNotStored) {
    LineClient writer = serverSession();
    exec(writer, "insert into t values (1, 'never committed')");
    EXPECT_TRUE(writer.closedByPeer());
    EXPECT_EQ(log_.countContaining("in a transaction that wrote: rolled back"), 1u);
    EXPECT_THAT(committedRows(), ElementsAre());
}

TEST_P(IdleTransactionOnServer, AReaderGoesOnWhereTheServerTellsThatItOnlyRead) {
    LineClient reader = serverSession();
    EXPECT_EQ(single(reader, "select count(*) from t"), "0");
    if (kind().product == "PostgreSQL") {
        // txid_current_if_assigned() tells that nothing was written: rolled back, and on.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (log_.countContaining("in a transaction that only read: rolled back") == 0 &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(log_.countContaining("in a transaction that only read: rolled back"), 1u);
        EXPECT_EQ(single(reader, "select count(*) from t"), "0");
    } else {
        // MariaDB does not tell an ordinary user: the transaction counts as one that wrote.
        EXPECT_TRUE(reader.closedByPeer());
        EXPECT_EQ(log_.countContaining("in a transaction that wrote: rolled back"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, IdleTransactionOnServer,
                         testing::Values(&postgresKind(), &libpqKind(), &mariadbKind()),
                         [](const testing::TestParamInfo<const ServerKind*>& info) {
                             return info.param->name;
                         });

}  // namespace
}  // namespace gateway::testing_support
