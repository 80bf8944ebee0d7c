#include "gateway/login_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "gateway/password_hash.h"

namespace gateway {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

TEST(LoginPolicy, LoopbackIsTheWhole127NetworkAndColonColonOneOnly) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"127.0.0.1", true},
        {"127.1.2.3", true},
        {"127.255.255.254", true},
        {"::1", true},
        {"::ffff:127.0.0.1", true},
        {"0.0.0.0", false},
        {"::", false},
        {"", false},
        {"192.0.2.1", false},
        {"128.0.0.1", false},
        {"::2", false},
        {"::ffff:10.0.0.1", false},
        {"fe80::1", false},
    };
    for (const auto& [address, loopback] : cases) {
        EXPECT_EQ(LoginPolicy::isLoopback(address), loopback) << address;
    }
    EXPECT_THROW(LoginPolicy::isLoopback("not an address."), std::runtime_error);
}

GatewayConfig configWithSources() {
    GatewayConfig config;
    config.sources["files"] = {DataSource::Kind::SqliteFile, "a.db", std::nullopt};
    config.sources["maria"] = {DataSource::Kind::ConnectionString, "DRIVER=x", std::nullopt};
    config.sources["sales"] = {DataSource::Kind::OdbcDsn, "pgsales", std::nullopt};
    config.sources["guarded"] = {DataSource::Kind::SqliteFile, "b.db",
                                 UserTable({{"alice", PasswordHash::make("pw")}})};
    // A present but empty table lets nobody in: that is not open either.
    config.sources["closed"] = {DataSource::Kind::ConnectionString, "DRIVER=y", UserTable()};
    return config;
}

TEST(LoginPolicy, OpenSourcesAreSqliteAndConnectionSourcesWithoutUsers) {
    EXPECT_THAT(LoginPolicy::openSources(configWithSources()), ElementsAre("files", "maria"));
    EXPECT_THAT(LoginPolicy::openSources(GatewayConfig()), ElementsAre("demo"));
}

TEST(LoginPolicy, RefusesToListenBeyondLoopbackWhileASourceIsOpen) {
    GatewayConfig config = configWithSources();
    for (const char* address : {"127.0.0.1", "::1", "127.0.0.2"}) {
        config.listenAddress = address;
        EXPECT_NO_THROW(LoginPolicy::check(config)) << address;
    }
    for (const char* address : {"0.0.0.0", "192.0.2.1", "::", ""}) {
        config.listenAddress = address;
        EXPECT_THAT([&] { LoginPolicy::check(config); },
                    testing::ThrowsMessage<std::runtime_error>(
                        AllOf(HasSubstr("files, maria"), HasSubstr("users table"),
                              Not(HasSubstr("sales")), Not(HasSubstr("guarded")))))
            << address;
    }
    GatewayConfig demo;
    demo.listenAddress = "0.0.0.0";
    EXPECT_THAT([&] { LoginPolicy::check(demo); },
                testing::ThrowsMessage<std::runtime_error>(HasSubstr("none: demo")));

    // Once every such source has its table, any address will do.
    config.sources.erase("files");
    config.sources.erase("maria");
    config.listenAddress = "0.0.0.0";
    EXPECT_NO_THROW(LoginPolicy::check(config));
}

}  // namespace
}  // namespace gateway
