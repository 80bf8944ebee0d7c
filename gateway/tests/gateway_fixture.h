#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "base/temporary_folder.h"
#include "gateway/server/gateway.h"
#include "line_client.h"

namespace gateway::testing_support {

// Runs a gateway in this process on a port the system picks, on SQLite files in a temporary
// folder: "main" (empty at first), "broken" (a database that cannot be opened) and "ghost" (a
// data source name no ODBC ini file defines).
class GatewayFixture : public testing::Test {
protected:
    void TearDown() override { stopGateway(); }

    void startGateway(const std::function<void(GatewayConfig&)>& adjust = {}) {
        GatewayConfig config;
        config.port = 0;
        config.dataDir = temp_.path() / "data";
        config.encoding = "UTF-8";
        config.sqliteBusyTimeout = std::chrono::seconds(5);
        config.sources["main"] = {DataSource::Kind::SqliteFile, "main.db", std::nullopt};
        config.sources["broken"] = {DataSource::Kind::SqliteFile,
                                    (temp_.path() / "no-such-folder" / "x.db").string(),
                                    std::nullopt};
        config.sources["ghost"] = {DataSource::Kind::OdbcDsn, "gateway_test_no_such_dsn",
                                   std::nullopt};
        if (adjust) {
            adjust(config);
        }
        gateway_ = std::make_unique<Gateway>(config);
        server_ = std::thread([this] { gateway_->run(); });
    }

    void stopGateway() {
        if (gateway_) {
            gateway_->stop();
            server_.join();
            gateway_.reset();
        }
    }

    std::uint16_t port() const { return gateway_->port(); }

    // A session connected to "main".
    LineClient session() {
        LineClient client = LineClient::open(port());
        const Answer answer = client.connect("Admin/@main");
        EXPECT_TRUE(answer.complete);
        EXPECT_FALSE(!answer.body.empty() && answer.body[0] == "ERROR")
            << (answer.body.size() > 1 ? answer.body[1] : "");
        return client;
    }

    // Runs a statement with "$tran2" and expects no error.
    static void exec(LineClient& client, const std::string& sql) {
        const Answer answer = client.request({"$tran2", sql});
        ASSERT_TRUE(answer.complete) << sql;
        ASSERT_FALSE(answer.body.empty()) << sql;
        ASSERT_NE(answer.body[0].rfind("ERROR", 0), 0u) << sql << ": " << answer.body[0];
    }

    static std::vector<std::string> body(std::initializer_list<const char*> lines) {
        return std::vector<std::string>(lines.begin(), lines.end());
    }

    base::TemporaryFolder temp_{"gateway-test"};
    std::unique_ptr<Gateway> gateway_;
    std::thread server_;
};

}  // namespace gateway::testing_support
