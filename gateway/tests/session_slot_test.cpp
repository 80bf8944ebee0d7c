#include "gateway/server/session_slot.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "gateway/server/session.h"
#include "gateway/tests/socket_pair.h"

namespace gateway {
namespace {

// A real session served on one end of a socket pair, the test being its client on the other.
class SessionSlotTest : public testing::Test {
protected:
    void SetUp() override {
        auto [served, client] = connectedSocketPair();
        client_ = std::move(client);
        auto snapshot = std::make_shared<GatewaySnapshot>();
        snapshot->config.encoding = "UTF-8";
        session_ = std::make_unique<Session>(std::move(served), std::move(snapshot), logins_,
                                             warnings_, metrics_);
        serving_ = std::thread([this] { session_->run(); });
    }
    void TearDown() override {
        client_.shutdownBoth();
        serving_.join();
    }

    // The session's answer to "$commit" without a database, or what came before the end.
    std::string commitAnswer() {
        const std::string request = "$commit\r\n";
        EXPECT_EQ(::send(client_.fd(), request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        std::string answer;
        while (answer.find("$ENDLINE$\r\n") == std::string::npos) {
            pollfd entry{client_.fd(), POLLIN, 0};
            char buffer[256];
            if (::poll(&entry, 1, 10000) != 1) {
                break;
            }
            const ssize_t got = ::recv(client_.fd(), buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            answer.append(buffer, static_cast<std::size_t>(got));
        }
        return answer;
    }

    GatewayMetrics metrics_;
    LoginThrottle logins_{std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
    WarningLimiter warnings_{"session under test"};
    base::TcpSocket client_;
    std::unique_ptr<Session> session_;
    std::thread serving_;
};

TEST_F(SessionSlotTest, AnExceptionWithdrawsThePublishedSession) {
    SessionSlot slot;
    EXPECT_THROW(
        {
            const SessionSlot::Publication published = slot.publish(*session_);
            EXPECT_TRUE(slot.hasSession());
            throw std::logic_error("not an OdbcError");
        },
        std::logic_error);
    EXPECT_FALSE(slot.hasSession());
    EXPECT_FALSE(slot.runningStatement());
    // Stopping an empty slot does not reach the session, which still answers.
    slot.stopSession();
    EXPECT_EQ(commitAnswer(),
              "1\r\nERROR not connected: send $ncon with user/password@data-source "
              "first\r\n$ENDLINE$\r\n");

    // Published, the same session is stopped through the slot: run() returns.
    const SessionSlot::Publication published = slot.publish(*session_);
    slot.stopSession();
    serving_.join();
    char byte = 0;
    EXPECT_EQ(::recv(client_.fd(), &byte, 1, MSG_DONTWAIT), 0) << "the session's end is closed";
    serving_ = std::thread([] {});
}

}  // namespace
}  // namespace gateway
