#include "client_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "client/connection/network.h"
#include "client/connection/tests/scripted_peer.h"

namespace {

using namespace std::chrono_literals;
using Outcome = sqlclient::ClientSession::Outcome;
using Lines = std::vector<std::string>;

struct ConnectCase {
    const char* name;
    // The session's script, or none: the probe then closes without a port.
    std::optional<PeerScript> session;
    // Compared both with the value that connect returns and with the one passed to the callback.
    Outcome outcome;
    Lines report;  // the lines reported; empty for no report
    // True for Refused as well: an error answer from the gateway does not make connect close the
    // connection.
    bool connectedAfter;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const ConnectCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientSessionConnect : public testing::TestWithParam<ConnectCase> {
protected:
    // The 300 ms set here is the figure that the NoAnswer row expects in its message, so the two
    // must change together.
    ClientSessionConnect() {
        NetWork::Options options;
        options.readTimeout = 100ms;
        options.wireCharset = "UTF-8";
        net.setOptions(options);
        session.setConnectAnswerWait(300ms);
    }

    ScriptedGateway gateway;
    ScriptedPeer deadProbe;
    NetWork net;
    // Declared after net because it is built from it: members are constructed in this order and
    // destroyed in reverse.
    sqlclient::ClientSession session{net};
};

TEST_P(ClientSessionConnect, ReportsEachFailureBeforeClosing) {
    const ConnectCase& c = GetParam();
    sqlclient::ConnectionSettings settings{"127.0.0.1", gateway.port(), "u", "p", "d"};
    if (c.session) {
        gateway.session.addScript(*c.session);
    } else {
        // With the port pointed at deadProbe, the fixture's own gateway takes no part in this
        // case.
        deadProbe.setDefaultScript(PeerScript().close());
        settings.port = deadProbe.port();
    }
    std::vector<Lines> reports;
    // Sampled inside the callback, since the state may differ once connect returns: for NoAnswer
    // the connection must be open here and closed afterwards.
    std::vector<bool> openWhenReported;
    const Outcome outcome = session.connect(settings, [&](Outcome reported, const Lines& lines) {
        EXPECT_EQ(reported, c.outcome);
        reports.push_back(lines);
        openWhenReported.push_back(net.isConnected());
    });
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(net.isConnected(), c.connectedAfter);
    EXPECT_TRUE(net.get_list.empty());
    if (c.report.empty()) {
        EXPECT_TRUE(reports.empty());
        return;
    }
    // An ASSERT, because the checks below index the first report.
    ASSERT_EQ(reports.size(), 1u);
    if (c.outcome == Outcome::NotConnected) {
        // The reason is NetWork's own description.
        ASSERT_EQ(reports[0].size(), 1u);
        // The row holds only the fixed prefix, so the test does not depend on the wording of the
        // network error.
        EXPECT_EQ(reports[0][0], c.report[0] + net.strError.value_or("(none)"));
    } else {
        EXPECT_EQ(reports[0], c.report);
    }
    if (c.outcome == Outcome::NoAnswer) {
        EXPECT_TRUE(openWhenReported[0]);
        EXPECT_TRUE(gateway.session.waitForClientClose(0));
    }
    if (c.session) {
        const std::string request = "$ncon\r\nu/p@d\r\n";
        // Only the start of what connection 0 received is compared. User u, password p and DSN d
        // make the second line u/p@d.
        EXPECT_EQ(gateway.session.waitForLines(0, 2).substr(0, request.size()), request);
    }
}

// The names become test name suffixes, so they must be unique and made of characters valid there.
// awaitLines(2) holds each answer back until both request lines have arrived.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ClientSessionConnect,
    testing::Values(
        ConnectCase{"Accepted",
                    PeerScript().awaitLines(2).sendAnswer({"OK"}),
                    Outcome::Connected,
                    {},
                    true},
        ConnectCase{"Refused", PeerScript().awaitLines(2).sendAnswer({"ERROR", "bad password"}),
                    Outcome::Refused, Lines{"接続エラーが発生しました。", "bad password"}, true},
        ConnectCase{
            "NoAnswer", PeerScript().awaitLines(2), Outcome::NoAnswer,
            Lines{"接続エラー:ゲートウェイから 300 ms のうちに接続の答えがありませんでした"},
            false},
        ConnectCase{"NoSession", std::nullopt, Outcome::NotConnected, Lines{"接続エラー:"}, false}),
    [](const testing::TestParamInfo<ConnectCase>& info) { return info.param.name; });

// TEST_F on a parameterized fixture runs once and has no parameter, so GetParam must not be called
// here.
TEST_F(ClientSessionConnect, UnknownTlsModeIsAConnectErrorBeforeAnyConnection) {
    sqlclient::ConnectionSettings settings{"127.0.0.1", gateway.port(), "u", "p", "d"};
    settings.tls.mode = "yes";
    std::vector<Lines> reports;
    const Outcome outcome = session.connect(
        settings, [&](Outcome /*reported*/, const Lines& lines) { reports.push_back(lines); });
    EXPECT_EQ(outcome, Outcome::NotConnected);
    EXPECT_FALSE(net.isConnected());
    EXPECT_EQ(reports,
              (std::vector<Lines>{{"接続エラー:パラメータ tls の値 \"yes\" は off、require、verify "
                                   "のどれでもありません。何も送っていません"}}));
    EXPECT_EQ(net.sessionPort(), 0);
}

// On a Shift_JIS wire a character that it cannot carry is refused before anything goes out,
// with a message that names it, where it once left as "?".
TEST(ClientSessionWire, CharacterTheWireCannotCarryIsRefusedByName) {
    ScriptedGateway gateway;
    NetWork net;
    NetWork::Options options;
    options.readTimeout = 300ms;
    options.wireCharset = "CP932";
    net.setOptions(options);
    sqlclient::ClientSession session{net};
    // The script counts lines over the whole connection: two for the connect request, then two for
    // the one statement that may pass. A line leaked by a refused statement would upset both the
    // count and the bytes compared below.
    gateway.session.addScript(
        PeerScript().awaitLines(2).sendAnswer({"OK"}).awaitLines(4).sendAnswer({"1 row"}));
    const auto ignore = [](Outcome /*outcome*/, const Lines& /*lines*/) {};
    ASSERT_EQ(session.connect({"127.0.0.1", gateway.port(), "u", "p", "d"}, ignore),
              Outcome::Connected);

    const std::string refused =
        "文字「𠮷」(U+20BB7) はゲートウェイとの文字コード CP932 では送れません。何も送っていません";
    // The character sits in an insert, a query and a $ command, so the check is shown to cover
    // each of these forms.
    for (const std::string statement :
         {"insert into t values('𠮷野家')", "select '𠮷'", "$shtables 𠮷%"}) {
        try {
            session.exchange(statement);
            ADD_FAILURE() << "sent: " << statement;
        } catch (const sqlclient::SessionError& error) {
            EXPECT_EQ(error.what(), refused);
        }
    }
    EXPECT_THROW(session.command("$x 𠮷"), sqlclient::SessionError);
    // What it can carry goes out in its own bytes, and nothing went out before it.
    EXPECT_EQ(session.exchange("insert into t values('吉')"),
              sqlclient::ClientSession::AnswerLayout::Plain);
    // The connect request takes 14 bytes, 5 + 2 for $ncon and its line end and 5 + 2 for u/p@d, so
    // the rest is what exchange sent.
    EXPECT_EQ(gateway.session.waitForLines(0, 4).substr(14),
              "$tran2\r\ninsert into t values('\x8b\x67')\r\n");

    // A credential it cannot carry is a connect error before any connection.
    Lines reported;
    EXPECT_EQ(session.connect({"127.0.0.1", gateway.port(), "𠮷", "p", "d"},
                              [&](Outcome /*outcome*/, const Lines& lines) { reported = lines; }),
              Outcome::NotConnected);
    EXPECT_EQ(reported, Lines{"接続エラー:" + refused});
}

}  // namespace
