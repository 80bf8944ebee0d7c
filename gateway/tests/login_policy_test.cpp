/*
 * Covers two guards around logins: which addresses a configuration may listen on, and how password
 * checks are slowed or refused after failures. The policy tests vary a GatewayConfig and expect
 * check() to pass or to throw with a telling message. In the throttle tests takeTurn hands out the
 * time of a check, and failed, succeeded or undecided reports its outcome. Most of them pass in
 * their own time points, so delays are computed and not waited for; only the last one really
 * sleeps.
 */
#include "gateway/server/login_policy.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "gateway/auth/login_throttle.h"
#include "gateway/auth/password_hash.h"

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
    // Text that is no address throws, whereas the empty string above is simply not loopback.
    EXPECT_THROW(LoginPolicy::isLoopback("not an address."), std::runtime_error);
}

// The third field is the users table, and nullopt means there is none. "sales" has none either,
// yet the tests below expect it not to count as open, since it is an ODBC DSN.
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
    // A default configuration counts as one open source, "demo".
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
        // The message has to name the sources that are open and leave out the others, so that it
        // tells which ones need a table.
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

    // Once every such source has its table, any address will do, over TLS or when plain
    // text is allowed in so many words.
    config.sources.erase("files");
    config.sources.erase("maria");
    config.listenAddress = "0.0.0.0";
    // No open source is left, so the refusal now has another ground: passwords and data would
    // cross the network in plain text.
    EXPECT_THAT([&] { LoginPolicy::check(config); },
                testing::ThrowsMessage<std::runtime_error>(
                    AllOf(HasSubstr("needs TLS"), HasSubstr("allow_plaintext_network"))));
    config.allowPlaintextNetwork = true;
    EXPECT_NO_THROW(LoginPolicy::check(config));
    // Taken back so that the certificate alone has to satisfy the next check.
    config.allowPlaintextNetwork = false;
    config.tlsCert = "gateway.pem";
    EXPECT_NO_THROW(LoginPolicy::check(config));
}

using std::chrono::milliseconds;

TEST(LoginThrottle, DelayDoublesWithEachFailureUpToTheCap) {
    const LoginThrottle throttle(milliseconds(100), milliseconds(1000));
    // The delay is 100 ms times 2 to the power of failures - 1: the fourth gives 800, and the
    // fifth would give 1600 but is capped at 1000. Forty failures would double far past the range
    // of 32 bits and must still give the cap.
    const std::vector<std::pair<unsigned, long>> cases = {{0, 0},   {1, 100},  {2, 200},  {3, 400},
                                                          {4, 800}, {5, 1000}, {40, 1000}};
    for (const auto& [failures, delay] : cases) {
        EXPECT_EQ(throttle.delayAfter(failures), milliseconds(delay)) << failures;
    }
}

TEST(LoginThrottle, FailuresDelayTheirAddressOnlyAndASuccessClearsThem) {
    LoginThrottle throttle(milliseconds(100), milliseconds(1000));
    const auto t0 = LoginThrottle::Clock::now();
    EXPECT_EQ(throttle.takeTurn("10.0.0.1", t0), t0);
    throttle.failed("10.0.0.1", t0);
    // The delay runs from the failure, not from the request: asking at 10 ms gives 100 ms, not
    // 110.
    EXPECT_EQ(throttle.takeTurn("10.0.0.1", t0 + milliseconds(10)), t0 + milliseconds(100));
    // The check of that turn fails too: the next one waits twice as long from then.
    throttle.failed("10.0.0.1", t0 + milliseconds(150));
    EXPECT_EQ(throttle.takeTurn("10.0.0.1", t0 + milliseconds(150)), t0 + milliseconds(350));
    EXPECT_EQ(throttle.takeTurn("10.0.0.2", t0), t0);
    throttle.succeeded("10.0.0.1");
    // The time asked for comes back unchanged, so neither the two failures nor the turns already
    // handed out hold this address back.
    EXPECT_EQ(throttle.takeTurn("10.0.0.1", t0 + milliseconds(400)), t0 + milliseconds(400));
}

TEST(LoginThrottle, AttemptsArrivingTogetherTakeTurnsAndThoseBeyondTheCapAreRefused) {
    LoginThrottle throttle(milliseconds(100), milliseconds(1000));
    const auto t0 = LoginThrottle::Clock::now();
    throttle.failed("10.0.0.1", t0);
    std::vector<long> turns;
    // Each call reserves the next slot even though the time passed in stays t0. After one failure
    // the slots are 100 ms apart; the eleventh would fall at 1100 ms, beyond the cap of 1000, so
    // the call returns nullopt and ends the loop.
    while (const auto turn = throttle.takeTurn("10.0.0.1", t0)) {
        turns.push_back(std::chrono::duration_cast<milliseconds>(*turn - t0).count());
        // Stops the loop if turns never run out, so that the test fails instead of hanging.
        ASSERT_LT(turns.size(), 100u);
    }
    EXPECT_EQ(turns, (std::vector<long>{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}));
}

TEST(LoginThrottle, ForgetsQuietAddressesAndKeepsRecentOnesWhenItSweeps) {
    LoginThrottle throttle(milliseconds(100), milliseconds(1000));
    const auto t0 = LoginThrottle::Clock::now();
    // More addresses than the table keeps unswept, all failing at once.
    for (int i = 0; i < 1100; ++i) {
        throttle.failed(fmt::format("10.1.{}.{}", i / 256, i % 256), t0);
    }
    ASSERT_EQ(throttle.rememberedAddresses(), 1100u);
    // A minute later a failure sweeps: every address failed recently and is kept, still
    // delayed.
    throttle.failed("10.2.0.1", t0 + std::chrono::minutes(1));
    EXPECT_EQ(throttle.rememberedAddresses(), 1101u);
    // Asked with t0 again, so the delay left by the failure at t0 is still visible after the
    // sweep.
    EXPECT_EQ(throttle.takeTurn("10.1.0.7", t0), t0 + milliseconds(100));
    // Eleven minutes on, the quiet ones are forgotten; the one failing now is kept.
    const auto later = t0 + std::chrono::minutes(11) + milliseconds(500);
    throttle.failed("10.3.0.1", later);
    EXPECT_EQ(throttle.rememberedAddresses(), 1u);
    EXPECT_EQ(throttle.takeTurn("10.3.0.1", later), later + milliseconds(100));
}

TEST(LoginThrottle, AddressBlocksAreSlash24AndSlash64) {
    // A mapped IPv4 address falls into its IPv4 block, so both spellings share one budget. Text
    // that is no address becomes a block of its own instead of throwing.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"127.0.0.2", "127.0.0.0/24"},
        {"192.0.2.254", "192.0.2.0/24"},
        {"::ffff:198.51.100.7", "198.51.100.0/24"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"::1", "::/64"},
        {"not an address", "not an address"},
    };
    for (const auto& [address, block] : cases) {
        EXPECT_EQ(LoginThrottle::blockOf(address), block) << address;
    }
}

TEST(LoginThrottle, ABlocksFailuresShareOneBudgetThatRefillsAtItsRate) {
    // No per-address delay at all: only the budget of 6 failures a minute per block counts.
    LoginThrottle throttle(milliseconds(0), milliseconds(0), 6);
    const auto t0 = LoginThrottle::Clock::now();
    // Six addresses of one /24 use up the budget together, though each of them fails only once.
    for (int i = 0; i < 6; ++i) {
        const std::string address = fmt::format("192.0.2.{}", i + 1);
        ASSERT_EQ(throttle.takeTurn(address, t0), t0) << address;
        throttle.failed(address, t0);
    }
    // Spent: a fresh address of the block is refused, one of another block is not.
    EXPECT_EQ(throttle.takeTurn("192.0.2.200", t0), std::nullopt);
    EXPECT_EQ(throttle.takeTurn("192.0.3.1", t0), t0);
    // Ten seconds give back one failure (six a minute).
    const auto t10 = t0 + std::chrono::seconds(10);
    EXPECT_EQ(throttle.takeTurn("192.0.2.200", t10), t10);
    EXPECT_EQ(throttle.takeTurn("192.0.2.201", t10), std::nullopt);
    // A success gives its check back, and so does a check without a verdict.
    throttle.succeeded("192.0.2.200");
    EXPECT_EQ(throttle.takeTurn("192.0.2.202", t10), t10);
    EXPECT_EQ(throttle.takeTurn("192.0.2.203", t10), std::nullopt);
    throttle.undecided("192.0.2.202");
    EXPECT_EQ(throttle.takeTurn("192.0.2.203", t10), t10);
    // Blocks that have refilled are forgotten when the table is swept.
    for (int i = 0; i < 1100; ++i) {
        // The index is spread over the second and third bytes, so each address lies in a /24 of
        // its own.
        ASSERT_TRUE(throttle.takeTurn(fmt::format("10.{}.{}.1", i / 256, i % 256), t10));
    }
    EXPECT_GT(throttle.rememberedBlocks(), 1100u);
    ASSERT_TRUE(throttle.takeTurn("10.200.0.1", t10 + std::chrono::minutes(2)));
    // Two minutes at six a minute give back twelve, more than the full budget of six, so each
    // earlier block has refilled. The one left is the block of the call that swept.
    EXPECT_EQ(throttle.rememberedBlocks(), 1u);
}

TEST(LoginThrottle, ZeroDelayTurnsItOff) {
    // Doubling a first delay of zero stays at zero, so the cap of 1000 ms never comes into play.
    LoginThrottle throttle(milliseconds(0), milliseconds(1000));
    const auto t0 = LoginThrottle::Clock::now();
    for (int i = 0; i < 5; ++i) {
        throttle.failed("10.0.0.1", t0);
    }
    EXPECT_EQ(throttle.takeTurn("10.0.0.1", t0), t0);
}

TEST(LoginThrottle, WaitsForTheTurnAfterAFailureAndStopEndsTheWait) {
    LoginThrottle throttle(milliseconds(200), milliseconds(60000));
    const std::string address = "10.0.0.9";
    EXPECT_TRUE(throttle.awaitTurn(address));
    throttle.failed(address, LoginThrottle::Clock::now());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(throttle.awaitTurn(address));
    // The 200 ms run from the failure, which was stamped just before start was taken, so the time
    // measured here may fall slightly short of them.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(190));
    // The first failure was never cleared, so these make four, and the delay becomes 200 times 8,
    // or 1600 ms.
    for (int i = 0; i < 3; ++i) {
        throttle.failed(address, LoginThrottle::Clock::now());
    }
    // A turn a second or more ahead; stop() ends the wait long before.
    std::thread stopper([&] {
        std::this_thread::sleep_for(milliseconds(50));
        throttle.stop();
    });
    // False means that the wait was stopped; true would mean that the turn had come.
    EXPECT_FALSE(throttle.awaitTurn(address));
    stopper.join();
    // The first wait and the stopper's sleep add up to about 250 ms. A wait that ran its full 1600
    // ms could not stay under this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1000));
}

}  // namespace
}  // namespace gateway
