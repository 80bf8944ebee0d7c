// The gateway against clients that hold handshakes open, stop reading, flood the log and
// guess passwords: each of them must leave the well-behaved clients served.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "gateway/auth/password_hash.h"
#include "gateway_fixture.h"
#include "log_capture.h"

namespace gateway::testing_support {
namespace {

using std::chrono::milliseconds;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

class HostileClientTest : public GatewayFixture {
protected:
    // Waits up to ten seconds for done to hold; its last value.
    static bool eventually(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(milliseconds(5));
        }
        return done();
    }

    // A probe from localAddress; its session port, or the probe's line when it is no port.
    std::variant<std::uint16_t, std::string> probeFrom(const std::string& localAddress) {
        std::string line;
        if (const std::optional<std::uint16_t> sessionPort =
                LineClient::probe(port(), &line, localAddress)) {
            return *sessionPort;
        }
        return line;
    }

    static std::string refusal(const std::variant<std::uint16_t, std::string>& probe) {
        return std::holds_alternative<std::string>(probe) ? std::get<std::string>(probe)
                                                          : std::string("a session port");
    }

    LogCapture log_;
};

TEST_F(HostileClientTest, ProbesThatNeverConnectDoNotTakeTheSessions) {
    startGateway([](GatewayConfig& config) { config.maxSessions = 2; });
    LineClient first = session();
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(std::holds_alternative<std::uint16_t>(probeFrom("127.0.0.2")));
    }
    EXPECT_EQ(gateway_->pendingHandshakes(), 6u);
    EXPECT_EQ(gateway_->openSessions(), 1u);
    LineClient second = session();
    EXPECT_EQ(gateway_->openSessions(), 2u);
    // The sessions themselves are still limited.
    std::string line;
    EXPECT_FALSE(LineClient::probe(port(), &line));
    EXPECT_EQ(line, "busy: the gateway already serves 2 sessions");
}

TEST_F(HostileClientTest, PendingHandshakesAreLimitedPerAddressAndInAll) {
    startGateway([](GatewayConfig& config) {
        config.maxPendingPerPeer = 2;
        config.maxPendingTotal = 3;
        config.acceptTimeout = milliseconds(300);
    });
    ASSERT_TRUE(std::holds_alternative<std::uint16_t>(probeFrom("127.0.0.2")));
    ASSERT_TRUE(std::holds_alternative<std::uint16_t>(probeFrom("127.0.0.2")));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(refusal(probeFrom("127.0.0.2")),
              "busy: 2 session ports for this address already wait for their connection");
    // Refused on the probe at once, not after the accept window.
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(250));
    EXPECT_TRUE(std::holds_alternative<std::uint16_t>(probeFrom("127.0.0.3")));
    EXPECT_EQ(refusal(probeFrom("127.0.0.4")),
              "busy: 3 session ports already wait for their connection");
    EXPECT_EQ(log_.countContaining("probe from 127.0.0.2 refused: 2 session ports for this "
                                   "address already wait"),
              1u);
    // The accept window closes the unclaimed ports and frees their places.
    ASSERT_TRUE(eventually([&] { return gateway_->pendingHandshakes() == 0; }));
    EXPECT_TRUE(std::holds_alternative<std::uint16_t>(probeFrom("127.0.0.2")));
    LineClient client = session();
}

// Connections that never log in: silent ones and ones that send a blank line now and then.
class SilentConnectionTest : public HostileClientTest {
protected:
    // Opens count connections from address that do not log in, waiting after each until the
    // gateway has taken it in.
    std::vector<LineClient> silent(const std::string& address, int count) {
        std::vector<LineClient> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(LineClient::open(port(), address));
            // Some send blank lines, which do not count as a login.
            if (i % 2 == 1) {
                clients.back().sendLine("");
            }
            // Its session port has taken it: it is logging in, or has made room.
            EXPECT_TRUE(eventually([&] { return gateway_->pendingHandshakes() == 0; })) << address;
        }
        return clients;
    }

    // A login to "main" from address; true when it got in.
    bool logsIn(const std::string& address) {
        LineClient client = LineClient::open(port(), address);
        const Answer answer = client.connect("Admin/@main");
        return answer.complete && !answer.body.empty() && answer.body[0] != "ERROR";
    }
};

TEST_F(SilentConnectionTest, NeverKeepALoginOutFromTheSameAddressOrAnother) {
    startGateway([](GatewayConfig& config) {
        config.maxSessions = 2;
        config.maxLoggingInPerPeer = 3;
        config.maxLoggingIn = 6;
    });
    // More than the sessions, the per-address and the total limit, from two addresses.
    std::vector<LineClient> flood = silent("127.0.0.2", 5);
    std::vector<LineClient> more = silent("127.0.0.3", 5);
    EXPECT_EQ(gateway_->openSessions(), 0u);
    EXPECT_LE(gateway_->loggingIn(), 6u);
    // The oldest of the flooding address were closed to make room.
    EXPECT_TRUE(flood.front().closedByPeer());
    // A client of the flooding address and one of another still log in.
    EXPECT_TRUE(logsIn("127.0.0.2"));
    LineClient other = LineClient::open(port(), "127.0.0.4");
    EXPECT_THAT(other.connect("Admin/@main").body, ElementsAre(StartsWith("connected")));
    EXPECT_EQ(gateway_->openSessions(), 1u);
    EXPECT_LE(gateway_->loggingIn(), 6u);
    EXPECT_GE(log_.countContaining("to make room for a connection of 127.0.0.3"), 1u);
}

TEST_F(SilentConnectionTest, AreClosedAfterTheLoginTimeOutWhateverTheySend) {
    startGateway([](GatewayConfig& config) { config.loginTimeout = milliseconds(600); });
    LineClient quiet = LineClient::open(port(), "127.0.0.2");
    LineClient blanks = LineClient::open(port(), "127.0.0.2");
    LineClient failing = LineClient::open(port(), "127.0.0.2");
    LineClient member = session();
    EXPECT_EQ(failing.connect("Admin/@no such source").body,
              body({"ERROR", "unknown data source"}));
    // Blank lines and a failed login past the time-out change nothing.
    for (int i = 0; i < 8; ++i) {
        blanks.sendLine("");
        std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_TRUE(quiet.closedByPeer());
    EXPECT_TRUE(blanks.closedByPeer());
    EXPECT_TRUE(failing.closedByPeer());
    EXPECT_EQ(log_.countContaining("not logged in within 600 ms (login_timeout_s)"), 3u);
    // The session that logged in is not bound by it.
    EXPECT_EQ(member.request({"$tran2", "select 1"}).body, body({"1", "1", "(1 row)"}));
}

TEST_F(HostileClientTest, ConnectionBeyondTheSessionLimitIsRefusedInTheConnectAnswer) {
    startGateway([](GatewayConfig& config) { config.maxSessions = 1; });
    const std::optional<std::uint16_t> firstPort = LineClient::probe(port());
    const std::optional<std::uint16_t> secondPort = LineClient::probe(port());
    ASSERT_TRUE(firstPort && secondPort);
    LineClient first(LineClient::connectTo(*firstPort));
    EXPECT_THAT(first.connect("Admin/@main").body, ElementsAre(StartsWith("connected")));
    LineClient second(LineClient::connectTo(*secondPort));
    EXPECT_EQ(second.connect("Admin/@main").body,
              body({"ERROR", "busy: the gateway already serves 1 sessions"}));
    EXPECT_TRUE(second.closedByPeer());
}

TEST_F(HostileClientTest, AnswerThatIsNotReadEndsTheSessionAndRollsItBack) {
    startGateway([](GatewayConfig& config) { config.idleTimeout = milliseconds(400); });
    {
        LineClient setup = session();
        exec(setup, "CREATE TABLE t (v TEXT)");
        setup.request({"$commit"});
    }
    LineClient reader = session();
    exec(reader, "INSERT INTO t VALUES ('not committed')");
    // An answer without end, which this client never reads.
    reader.sendLine("$tran1");
    reader.sendLine(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
        "SELECT i, printf('%.200c', 'x') FROM n");
    ASSERT_TRUE(eventually([&] { return gateway_->openSessions() == 0; }))
        << "the session still waits for its client to read";
    EXPECT_EQ(log_.countContaining("the client stopped reading the answer"), 1u);
    LineClient after = session();
    EXPECT_EQ(after.request({"$tran1", "select count(*) from t"}).body,
              body({"count(*)", "1", "0"}));
}

TEST_F(HostileClientTest, StrayLinesAreLoggedAFewTimesThenCounted) {
    startGateway();
    LineClient client = LineClient::open(port());
    // Sent before "$ncon", as in a flood that never logs in.
    for (int i = 0; i < 1000; ++i) {
        client.sendLine("x");
    }
    client.sendLine("$dis");
    EXPECT_TRUE(client.closedByPeer());
    ASSERT_TRUE(eventually([&] { return gateway_->activeSessions() == 0; }));
    EXPECT_EQ(log_.countContaining("ignored a line that is not a request"),
              WarningLimiter::kLoggedInFull);
    EXPECT_EQ(log_.countContaining(
                  fmt::format("{} more warnings not logged", 1000 - WarningLimiter::kLoggedInFull)),
              1u);
}

TEST_F(HostileClientTest, ClientAndDatabaseTextReachTheLogEscaped) {
    startGateway();
    LineClient client = LineClient::open(port());
    EXPECT_EQ(client.connect("ad\x1b]0;owned\x07min/@no\x1b[2Jsuch").body,
              body({"ERROR", "unknown data source"}));
    EXPECT_THAT(client.connect("Admin/@main").body, ElementsAre(StartsWith("connected")));
    // The second row fails while the rows stream, with a message that holds a line feed.
    const Answer answer =
        client.request({"$tran1",
                        "SELECT CASE WHEN i = 2 THEN json_extract('{}', 'bad' || char(10) || "
                        "'2026-01-01 00:00:00.000 [info] forged') ELSE i END FROM "
                        "(SELECT 1 AS i UNION ALL SELECT 2)"});
    ASSERT_TRUE(answer.complete);
    client.request({"$dis"});
    ASSERT_TRUE(eventually([&] { return gateway_->activeSessions() == 0; }));
    const std::vector<std::string> lines = log_.lines();
    EXPECT_EQ(log_.countContaining("ad\\x1B]0;owned\\x07min@no\\x1B[2Jsuch refused"), 1u);
    EXPECT_EQ(log_.countContaining("bad\\n2026-01-01 00:00:00.000 [info] forged"), 1u);
    for (const std::string& line : lines) {
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            ASSERT_TRUE(byte >= 0x20 && byte != 0x7F) << line;
        }
    }
    EXPECT_EQ(log_.countContaining("wire character set UTF-8"), 1u);
}

class LoginFloodTest : public HostileClientTest {
protected:
    void startGuarded(milliseconds backoff, int blockFailures = 0) {
        startGateway([backoff, blockFailures](GatewayConfig& config) {
            config.loginBackoff = backoff;
            config.loginBackoffMax = backoff * 4;
            config.loginBlockFailuresPerMinute = blockFailures;
            config.sources["guarded"] = {DataSource::Kind::SqliteFile, "guarded.db",
                                         UserTable({{"alice", PasswordHash::make("right pw")}})};
        });
    }

    // A login of alice from address; how long its answer took, and whether it got in.
    std::pair<milliseconds, bool> login(const std::string& address, const std::string& password) {
        LineClient client = LineClient::open(port(), address);
        const auto start = std::chrono::steady_clock::now();
        const Answer answer = client.connect("alice/" + password + "@guarded");
        const auto took =
            std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
        return {took, answer.complete && !answer.body.empty() && answer.body[0] != "ERROR"};
    }
};

TEST_F(LoginFloodTest, FailedLoginsSlowTheirAddressDownUntilOneSucceeds) {
    startGuarded(milliseconds(300));
    EXPECT_FALSE(login("127.0.0.5", "guess 1").second);
    const auto [second, secondIn] = login("127.0.0.5", "guess 2");
    EXPECT_FALSE(secondIn);
    EXPECT_GE(second, milliseconds(290));
    // Two failures: twice the delay, even for the right password.
    const auto [third, thirdIn] = login("127.0.0.5", "right pw");
    EXPECT_TRUE(thirdIn);
    EXPECT_GE(third, milliseconds(590));
    // The success cleared the address: a wrong guess is answered without the delay again,
    // and only the one after it waits.
    EXPECT_FALSE(login("127.0.0.5", "guess 3").second);
    EXPECT_GE(login("127.0.0.5", "guess 4").first, milliseconds(290));
}

TEST_F(LoginFloodTest, AGuessingAddressDoesNotDelayTheLoginsOfAnother) {
    startGuarded(milliseconds(3000));
    EXPECT_FALSE(login("127.0.0.6", "guess").second);
    // The guesser now waits three seconds for its next check; another address does not.
    std::thread guesser(
        [this] { EXPECT_GE(login("127.0.0.6", "guess").first, milliseconds(2900)); });
    const auto [took, in] = login("127.0.0.7", "right pw");
    EXPECT_TRUE(in);
    EXPECT_LT(took, milliseconds(2000));
    guesser.join();
}

TEST_F(LoginFloodTest, AFloodOfGuessesIsRefusedUncheckedBeyondTheCap) {
    startGuarded(milliseconds(200));
    EXPECT_FALSE(login("127.0.0.8", "guess").second);
    // Twenty guesses at once: turns 200 ms apart, and those beyond the cap (800 ms) are refused
    // without a password check.
    std::vector<std::thread> flood;
    for (int i = 0; i < 20; ++i) {
        flood.emplace_back([this] { EXPECT_FALSE(login("127.0.0.8", "guess").second); });
    }
    for (std::thread& thread : flood) {
        thread.join();
    }
    EXPECT_GE(log_.countContaining("refused unchecked: too many failed logins"), 1u);
}

TEST_F(LoginFloodTest, AddressesOfOneBlockShareOneBudgetOfFailures) {
    // No delay per address: each address of 127.0.0.0/24 guesses once, as a guesser rotating
    // its source address would.
    startGuarded(milliseconds(0), 4);
    for (int host = 20; host < 24; ++host) {
        EXPECT_FALSE(login(fmt::format("127.0.0.{}", host), "guess").second) << host;
    }
    EXPECT_EQ(log_.countContaining("refused unchecked"), 0u);
    // The block's budget is spent: a fresh address of it is refused unchecked, even with the
    // right password, while another block is served.
    EXPECT_FALSE(login("127.0.0.30", "right pw").second);
    EXPECT_EQ(log_.countContaining("refused unchecked: too many failed logins"), 1u);
    EXPECT_TRUE(login("127.0.1.30", "right pw").second);
}

TEST_F(LoginFloodTest, PasswordChecksAtOnceAreLimitedByTheConfiguration) {
    startGateway([](GatewayConfig& config) { config.maxPasswordChecks = 2; });
    EXPECT_EQ(PasswordHash::checkLimit(), 2u);
    PasswordHash::limitChecks(0);
}

}  // namespace
}  // namespace gateway::testing_support
