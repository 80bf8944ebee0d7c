#include "network.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/socket_calls.h"
#include "scripted_peer.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

const std::string kNotConnected = "接続できていません。";

// Collects what std::cout receives while it lives.
class CoutCapture {
public:
    CoutCapture() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(previous_); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* previous_;
};

// Records every send the connection object makes, one entry per call.
class SendRecorder {
public:
    SendRecorder() {
        base::SocketCalls calls = base::SocketCalls::system();
        auto system = calls.send;
        calls.send = [this, system](int fd, const void* data, size_t length, int flags) {
            sends.emplace_back(static_cast<const char*>(data), length);
            return system(fd, data, length, flags);
        };
        scope_.emplace(std::move(calls));
    }
    Lines sends;

private:
    std::optional<base::ScopedSocketCalls> scope_;
};

// The read time-out of these tests: long enough never to strike by accident on a loaded
// machine, except in the tests that make it strike and use the short one.
constexpr auto kGenerous = 5000ms;
constexpr auto kShort = 100ms;

NetWork::Options options(std::chrono::milliseconds read = kGenerous) {
    NetWork::Options o;
    o.readTimeout = read;
    o.connectTimeout = 5000ms;
    o.probeTimeout = 5000ms;
    o.wireCharset = "UTF-8";
    return o;
}

// The session script's start: wait for "$ncon" and the credentials line, answer {"OK"}.
PeerScript answeringConnect() {
    PeerScript script;
    script.awaitLines(2).sendAnswer({"OK"});
    return script;
}

// A port on which nothing listens (bound once, then released).
std::uint16_t deadPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A scripted gateway and a NetWork pointed at it, with user Admin, no password, data source db.
class NetWorkTest : public ::testing::Test {
protected:
    explicit NetWorkTest(std::chrono::milliseconds readTimeout = kGenerous)
        : net(options(readTimeout)) {
        net.ServerName = "127.0.0.1";
        net.ServerPort = gateway.port();
        net.s_username = "Admin";
        net.s_dsn = "db";
    }

    // Connects with the session script given and reads the connect answer.
    void connect(PeerScript session) {
        gateway.session.addScript(std::move(session));
        ASSERT_TRUE(net.NConnect());
        net.Rece();
        ASSERT_EQ(net.get_list, Lines{"OK"});
    }

    ScriptedGateway gateway;
    NetWork net;
};

TEST_F(NetWorkTest, StartsWithTheInitialValues) {
    NetWork fresh;
    EXPECT_TRUE(fresh.get_list.empty());
    EXPECT_FALSE(fresh.isConnected());
    EXPECT_EQ(fresh.istream, nullptr);
    EXPECT_EQ(fresh.prtream, nullptr);
    EXPECT_FALSE(fresh.strError.has_value());
    EXPECT_EQ(fresh.ServerName, "localhost");
    EXPECT_EQ(fresh.ServerPort, 2550);
    EXPECT_EQ(fresh.s_username, "");
    EXPECT_EQ(fresh.s_passwd, "");
    EXPECT_EQ(fresh.s_dsn, "");
    EXPECT_EQ(fresh.sessionPort(), 0);
    EXPECT_EQ(fresh.options().readTimeout, 1000ms);
    EXPECT_EQ(fresh.options().connectTimeout, 10000ms);
    EXPECT_EQ(fresh.options().probeTimeout, 10000ms);
}

// The probe connection gives the session port and hears nothing; the session connection gets
// "$ncon" and the credentials line, each line sent on its own.
TEST_F(NetWorkTest, HandshakeSendsNconAndTheCredentialsLine) {
    SendRecorder recorder;
    CoutCapture out;
    connect(answeringConnect());
    EXPECT_TRUE(net.isConnected());
    EXPECT_EQ(net.sessionPort(), gateway.session.port());
    EXPECT_EQ(recorder.sends, (Lines{"$ncon\r\n", "Admin/@db\r\n"}));
    EXPECT_EQ(gateway.session.received(0), "$ncon\r\nAdmin/@db\r\n");
    ASSERT_TRUE(gateway.probe.waitForClientClose(0));
    EXPECT_EQ(gateway.probe.received(0), "");
    EXPECT_EQ(out.text(), "");
}

TEST_F(NetWorkTest, NConnectWithATextSendsItAsIs) {
    gateway.session.addScript(answeringConnect());
    ASSERT_TRUE(net.NConnect("u/p@DSN=x;UID=y"));
    EXPECT_EQ(gateway.session.waitForLines(0, 2), "$ncon\r\nu/p@DSN=x;UID=y\r\n");
}

struct RequestCase {
    const char* name;
    bool (*send)(NetWork&);
    std::string wire;
    Lines sends;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

class NetWorkRequests : public NetWorkTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(NetWorkRequests, WritesTheLinesInOrderEachFlushed) {
    const RequestCase& c = GetParam();
    connect(answeringConnect());
    net.get_list = {"left over"};
    SendRecorder recorder;
    EXPECT_TRUE(c.send(net));
    EXPECT_TRUE(net.get_list.empty());
    EXPECT_EQ(recorder.sends, c.sends);
    std::string all = gateway.session.waitForLines(0, 2 + c.sends.size());
    EXPECT_EQ(all.substr(all.find("Admin/@db\r\n") + 11), c.wire);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NetWorkRequests,
    ::testing::Values(RequestCase{"Send",
                                  [](NetWork& n) { return n.Send("select a from t"); },
                                  "$tran1\r\nselect a from t\r\n",
                                  {"$tran1\r\n", "select a from t\r\n"}},
                      RequestCase{"Send2",
                                  [](NetWork& n) { return n.Send2("update t set a=1"); },
                                  "$tran2\r\nupdate t set a=1\r\n",
                                  {"$tran2\r\n", "update t set a=1\r\n"}},
                      RequestCase{"Send3",
                                  [](NetWork& n) { return n.Send3("$commit"); },
                                  "$commit\r\n",
                                  {"$commit\r\n"}},
                      RequestCase{"Send3TwoArguments",
                                  [](NetWork& n) { return n.Send3("x", "$shtables"); },
                                  "$shtables\r\nx\r\n",
                                  {"$shtables\r\n", "x\r\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetWorkTest, WithoutASessionNothingIsWrittenAndReceSaysNotConnected) {
    SendRecorder recorder;
    CoutCapture out;
    net.get_list = {"left over"};
    EXPECT_TRUE(net.Send("select 1"));
    EXPECT_TRUE(net.Send2("delete from t"));
    EXPECT_TRUE(net.Send3("$commit"));
    EXPECT_TRUE(net.Send3("t", "$shtables"));
    EXPECT_TRUE(net.get_list.empty());
    net.Rece();
    EXPECT_EQ(net.get_list, Lines{kNotConnected});
    net.Rece();
    EXPECT_EQ(net.get_list, (Lines{kNotConnected, kNotConnected}));
    EXPECT_TRUE(net.DisConnect());
    EXPECT_TRUE(recorder.sends.empty());
    EXPECT_EQ(out.text(), kNotConnected + "\n" + kNotConnected + "\n");
    EXPECT_EQ(gateway.probe.connectionCount(), 0u);
}

TEST_F(NetWorkTest, DisConnectSendsDisClosesAndSaysClose) {
    connect(answeringConnect());
    CoutCapture out;
    EXPECT_TRUE(net.DisConnect());
    EXPECT_FALSE(net.isConnected());
    EXPECT_EQ(net.istream, nullptr);
    EXPECT_EQ(net.prtream, nullptr);
    ASSERT_TRUE(gateway.session.waitForClientClose(0));
    EXPECT_EQ(gateway.session.received(0), "$ncon\r\nAdmin/@db\r\n$dis\r\n");
    EXPECT_EQ(out.text(), "close\n");
}

TEST_F(NetWorkTest, ReconnectEndsTheOldSessionFirst) {
    connect(answeringConnect());
    net.s_username = "Other";
    gateway.session.addScript(answeringConnect());
    CoutCapture out;
    ASSERT_TRUE(net.NConnect());
    // The old session had heard "$dis" and was closed before the new probe connection.
    EXPECT_TRUE(gateway.session.waitForClientClose(0));
    EXPECT_EQ(gateway.session.received(0), "$ncon\r\nAdmin/@db\r\n$dis\r\n");
    EXPECT_EQ(gateway.probe.connectionCount(), 2u);
    EXPECT_EQ(gateway.session.waitForLines(1, 2), "$ncon\r\nOther/@db\r\n");
    EXPECT_EQ(out.text(), "close\n");
    net.Rece();
    EXPECT_EQ(net.get_list, Lines{"OK"});
}

// The connect answer is read into an empty list, never mixed with the old session's last one.
TEST_F(NetWorkTest, NConnectEmptiesTheAnswerList) {
    net.get_list = {"old row"};
    gateway.session.addScript(answeringConnect());
    ASSERT_TRUE(net.NConnect());
    EXPECT_TRUE(net.get_list.empty());
}

struct AnswerCase {
    const char* name;
    std::string bytes;
    Lines expected;
    const char* output;  // the start of what std::cout receives
    bool closeAfter = false;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class NetWorkAnswers : public NetWorkTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(NetWorkAnswers, ReadIntoTheList) {
    const AnswerCase& c = GetParam();
    PeerScript script = answeringConnect();
    script.awaitLines(4).send(c.bytes);
    if (c.closeAfter) {
        script.close();
    }
    connect(script);
    ASSERT_TRUE(net.Send("select"));
    CoutCapture out;
    net.Rece();
    EXPECT_EQ(out.text().substr(0, std::string(c.output).size()), c.output) << out.text();
    if (c.expected.empty()) {
        // A failure: the list holds the description alone, and strError says the same.
        ASSERT_EQ(net.get_list.size(), 1u);
        EXPECT_EQ(net.strError, net.get_list[0]);
        EXPECT_EQ(out.text(), "エラー!" + std::string(net.get_list[0]) + "\n");
        EXPECT_NE(net.get_list[0].find("is not a decimal integer"), std::string::npos);
    } else {
        EXPECT_EQ(net.get_list, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NetWorkAnswers,
    ::testing::Values(
        AnswerCase{"CountValueIsIgnored", "0\r\na\r\nb\r\n$ENDLINE$\r\n", {"a", "b"}, ""},
        AnswerCase{"NegativeCount", "-1\r\nx\r\n$ENDLINE$\r\n", {"x"}, ""},
        AnswerCase{"TerminatorVariantsAreBodyLines",
                   "3\r\n$ENDLINE$ \r\n$endline$\r\n $ENDLINE$\r\n$ENDLINE$\r\n",
                   {"$ENDLINE$ ", "$endline$", " $ENDLINE$"},
                   ""},
        AnswerCase{"AnyLineEnd", "3\na\rb\r\n\n$ENDLINE$\r", {"a", "b", ""}, ""},
        AnswerCase{"CountWithLeadingBlank", " 3\r\na\r\n$ENDLINE$\r\n", {}, "エラー!"},
        AnswerCase{"CountWithPlusSign", "+3\r\n$ENDLINE$\r\n", {}, "エラー!"},
        AnswerCase{"CountOutOfRange", "2147483648\r\n$ENDLINE$\r\n", {}, "エラー!"},
        AnswerCase{"ClosedMidAnswer", "2\r\na\r\n", {""}, "エラー!", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetWorkTest, LargestCountIsADecimalInteger) {
    PeerScript script = answeringConnect();
    script.awaitLines(4).send("2147483647\r\nx\r\n$ENDLINE$\r\n");
    connect(script);
    net.Send("q");
    net.Rece();
    EXPECT_EQ(net.get_list, Lines{"x"});
}

// A session whose connection ends or breaks in an answer is lost: strError says so, with the
// cause, and the client is not connected any more.
TEST_F(NetWorkTest, ClosedMidAnswerIsALostSession) {
    PeerScript script = answeringConnect();
    script.awaitLines(4).send("2\r\na\r\n").close();
    connect(script);
    net.Send("q");
    CoutCapture out;
    net.Rece();
    EXPECT_EQ(net.get_list, Lines{""});
    ASSERT_TRUE(net.strError.has_value());
    EXPECT_EQ(*net.strError,
              "ゲートウェイとの接続が切れました（127.0.0.1:" + std::to_string(net.sessionPort()) +
                  " が応答の途中で接続を閉じました）");
    EXPECT_EQ(out.text(), "エラー!" + *net.strError + "\n");
    EXPECT_FALSE(net.isConnected());
    // Nothing more is sent on it, and the next answer says so.
    EXPECT_TRUE(net.Send("q2"));
    net.Rece();
    EXPECT_EQ(net.get_list, Lines{"接続できていません。"});
}

TEST_F(NetWorkTest, ResetSessionIsALostSessionAndKeepsTheList) {
    PeerScript script = answeringConnect();
    script.awaitLines(4).send("2\r\na\r\n").pause(50ms).reset();
    connect(script);
    net.Send("q");
    CoutCapture out;
    net.Rece();
    EXPECT_EQ(net.get_list, Lines{"a"});
    ASSERT_TRUE(net.strError.has_value());
    EXPECT_EQ(net.strError->rfind("ゲートウェイとの接続が切れました（", 0), 0u) << *net.strError;
    EXPECT_NE(net.strError->find("Connection reset by peer"), std::string::npos) << *net.strError;
    EXPECT_EQ(out.text(), "受信エラー:" + *net.strError + "\n");
    EXPECT_FALSE(net.isConnected());
}

// Writing to a session the gateway has dropped must neither end the process (no SIGPIPE) nor
// report anything: the broken session shows when the answer is read.
TEST_F(NetWorkTest, SendOnADroppedSessionIsSilentAndReceReportsIt) {
    PeerScript script = answeringConnect();
    script.reset();
    connect(script);
    ASSERT_TRUE(gateway.session.waitForLines(0, 2).size() > 0);
    CoutCapture out;
    // The reset reaches the client asynchronously; the sends go out until it has.
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(net.Send("select 1"));
    }
    net.Rece();
    EXPECT_TRUE(out.text().rfind("受信エラー:", 0) == 0 || out.text().rfind("エラー!", 0) == 0)
        << out.text();
    EXPECT_FALSE(net.isConnected());
}

// A line break inside a request would reach the gateway as two requests.
TEST_F(NetWorkTest, RequestWithALineBreakIsRefusedAndNothingIsSent) {
    PeerScript script = answeringConnect();
    script.awaitLines(4).sendAnswer({"ok"});
    connect(script);
    CoutCapture out;
    EXPECT_FALSE(net.Send("select a\nfrom t"));
    EXPECT_FALSE(net.Send3("x", "$sh\rtables"));
    ASSERT_TRUE(net.strError.has_value());
    EXPECT_NE(out.text().find("エラー!" + *net.strError), std::string::npos);
    // The session is still in step: the next request gets its own answer.
    EXPECT_TRUE(net.Send("select 1"));
    net.Rece();
    EXPECT_EQ(net.get_list, Lines{"ok"});
    EXPECT_EQ(gateway.session.received(0), "$ncon\r\nAdmin/@db\r\n$tran1\r\nselect 1\r\n");
}

TEST_F(NetWorkTest, CredentialsWithALineBreakAreRefusedBeforeConnecting) {
    net.s_passwd = "pw\r\n$dis";
    CoutCapture out;
    EXPECT_FALSE(net.NConnect());
    EXPECT_FALSE(net.isConnected());
    EXPECT_EQ(gateway.probe.connectionCount(), 0u);
    EXPECT_EQ(out.text(), "接続エラー:" + net.strError.value() + "\n");
}

TEST_F(NetWorkTest, NonAsciiTextCrossesInTheWiresCharacterSet) {
    NetWork::Options o = options();
    o.wireCharset = "SHIFT_JIS";
    net.setOptions(o);
    PeerScript script;
    script.awaitLines(2).sendAnswer({"OK"}).awaitLines(4).send(
        "1\r\n\x90\xDA\x91\xB1\r\n$ENDLINE$\r\n");
    connect(script);
    ASSERT_TRUE(net.Send("日本語"));
    net.Rece();
    EXPECT_EQ(net.get_list, Lines{"接続"});
    EXPECT_EQ(gateway.session.received(0),
              "$ncon\r\nAdmin/@db\r\n$tran1\r\n\x93\xFA\x96\x7B\x8C\xEA\r\n");
}

TEST_F(NetWorkTest, UnknownWireCharsetIsAConnectErrorNamingIt) {
    NetWork::Options o = options();
    o.wireCharset = "NO-SUCH-SET";
    net.setOptions(o);
    CoutCapture out;
    EXPECT_FALSE(net.NConnect());
    EXPECT_FALSE(net.isConnected());
    ASSERT_TRUE(net.strError.has_value());
    EXPECT_NE(net.strError->find("NO-SUCH-SET"), std::string::npos) << *net.strError;
    EXPECT_EQ(out.text(), "接続エラー:" + *net.strError + "\n");
    EXPECT_EQ(gateway.probe.connectionCount(), 0u);
}

TEST_F(NetWorkTest, Utf8WireCarriesTheTextUnchanged) {
    PeerScript script = answeringConnect();
    script.awaitLines(4).sendAnswer({"接続"});
    connect(script);
    ASSERT_TRUE(net.Send("日本語"));
    net.Rece();
    EXPECT_EQ(net.get_list, Lines{"接続"});
    EXPECT_EQ(gateway.session.waitForLines(0, 4), "$ncon\r\nAdmin/@db\r\n$tran1\r\n日本語\r\n");
}

TEST_F(NetWorkTest, DisConnectFailureKeepsTheSessionRecorded) {
    connect(answeringConnect());
    CoutCapture out;
    {
        base::SocketCalls calls = base::SocketCalls::system();
        auto system = calls.close;
        calls.close = [system](int fd) {
            system(fd);
            errno = EIO;
            return -1;
        };
        base::ScopedSocketCalls scope(calls);
        EXPECT_FALSE(net.DisConnect());
    }
    EXPECT_TRUE(net.isConnected());
    ASSERT_TRUE(net.strError.has_value());
    EXPECT_NE(net.strError->find("Input/output error"), std::string::npos) << *net.strError;
    EXPECT_EQ(out.text(), "切断エラー:" + *net.strError + "\n");
    // The descriptor is gone all the same; a second DisConnect ends the session.
    EXPECT_TRUE(net.DisConnect());
    EXPECT_FALSE(net.isConnected());
    EXPECT_TRUE(gateway.session.waitForClientClose(0));
}

// Failures of the handshake, each with the probe's script and a word of the description.
struct HandshakeCase {
    const char* name;
    PeerScript probe;
    const char* description;
};

void PrintTo(const HandshakeCase& c, std::ostream* os) {
    *os << c.name;
}

class NetWorkHandshakeFailures : public NetWorkTest,
                                 public ::testing::WithParamInterface<HandshakeCase> {
protected:
    NetWorkHandshakeFailures() {
        NetWork::Options o = options();
        o.probeTimeout = kShort;
        net.setOptions(o);
    }
};

TEST_P(NetWorkHandshakeFailures, ReportAConnectError) {
    const HandshakeCase& c = GetParam();
    ScriptedPeer probe;
    probe.setDefaultScript(c.probe);
    net.ServerPort = probe.port();
    CoutCapture out;
    EXPECT_FALSE(net.NConnect());
    EXPECT_FALSE(net.isConnected());
    ASSERT_TRUE(net.strError.has_value());
    EXPECT_NE(net.strError->find(c.description), std::string::npos) << *net.strError;
    EXPECT_EQ(out.text(), "接続エラー:" + *net.strError + "\n");
}

PeerScript answering(const std::string& line) {
    PeerScript script;
    script.sendLine(line).close();
    return script;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NetWorkHandshakeFailures,
    ::testing::Values(HandshakeCase{"ProbeNeverAnswers", PeerScript(), "no session port from"},
                      HandshakeCase{"ProbeClosesWithoutAPort", PeerScript().close(),
                                    "closed the probe connection"},
                      HandshakeCase{"PortNotDecimal", answering("25a"), "\"25a\" from"},
                      HandshakeCase{"PortEmpty", answering(""), "\"\" from"},
                      HandshakeCase{"PortZero", answering("0"), "out of range 1 to 65535"},
                      HandshakeCase{"PortTooLarge", answering("65536"), "out of range 1 to 65535"},
                      HandshakeCase{"PortNegative", answering("-5"), "out of range 1 to 65535"},
                      HandshakeCase{"NobodyOnTheSessionPort", answering(std::to_string(deadPort())),
                                    "Connection refused"}),
    [](const auto& info) { return std::string(info.param.name); });

// A gateway that will not open a session answers the probe with its reason in place of the
// port: that text is the connect error, as the gateway wrote it.
TEST_F(NetWorkTest, ProbeAnswerThatIsTextIsTheGatewaysRefusal) {
    for (const std::string reason : {"busy: the gateway already serves 4 sessions",
                                     "error: the gateway cannot open a session port"}) {
        ScriptedPeer probe;
        probe.setDefaultScript(answering(reason));
        net.ServerPort = probe.port();
        CoutCapture out;
        EXPECT_FALSE(net.NConnect());
        EXPECT_FALSE(net.isConnected());
        EXPECT_EQ(net.strError, reason);
        EXPECT_EQ(out.text(), "接続エラー:" + reason + "\n");
    }
}

TEST_F(NetWorkTest, RefusedProbeAndUnknownHostAreConnectErrors) {
    CoutCapture out;
    net.ServerPort = deadPort();
    EXPECT_FALSE(net.NConnect());
    EXPECT_NE(net.strError.value().find("Connection refused"), std::string::npos);
    net.ServerName = "no-such-host.invalid";
    EXPECT_FALSE(net.NConnect());
    EXPECT_NE(net.strError.value().find("cannot resolve host \"no-such-host.invalid\""),
              std::string::npos)
        << *net.strError;
    EXPECT_FALSE(net.isConnected());
}

TEST_F(NetWorkTest, HostNameIsResolved) {
    net.ServerName = "localhost";
    connect(answeringConnect());
    EXPECT_TRUE(net.isConnected());
}

// An IPv4 loopback address with the given port, as the resolver hands it over.
base::ResolvedAddress loopbackAddress(std::uint16_t port) {
    base::ResolvedAddress resolved;
    resolved.family = AF_INET;
    resolved.socketType = SOCK_STREAM;
    auto* address = reinterpret_cast<sockaddr_in*>(&resolved.address);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address->sin_port = htons(port);
    resolved.length = sizeof(sockaddr_in);
    return resolved;
}

// The resolver answers every name with two addresses, the first of which refuses: both the
// probe and the session connection must fall through to the second.
TEST_F(NetWorkTest, EveryResolvedAddressIsTriedInOrder) {
    const std::uint16_t refusing = deadPort();
    std::vector<std::string> asked;
    base::SocketCalls calls = base::SocketCalls::system();
    calls.resolve = [&](const std::string& host, const std::string& service,
                        std::vector<base::ResolvedAddress>& addresses) {
        asked.push_back(host + ":" + service);
        addresses = {loopbackAddress(refusing),
                     loopbackAddress(static_cast<std::uint16_t>(std::stoi(service)))};
        return 0;
    };
    base::ScopedSocketCalls scope(calls);
    net.ServerName = "gateway.test";
    connect(answeringConnect());
    EXPECT_TRUE(net.isConnected());
    EXPECT_EQ(asked, (Lines{"gateway.test:" + std::to_string(gateway.port()),
                            "gateway.test:" + std::to_string(gateway.session.port())}));
}

TEST(NetWorkIpv6, ConnectsToAnIpv6Gateway) {
    std::optional<ScriptedGateway> gateway;
    try {
        gateway.emplace(ScriptedPeer::Loopback::Ipv6);
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << e.what();
    }
    gateway->session.addScript(answeringConnect());
    NetWork net(options());
    net.ServerName = "::1";
    net.ServerPort = gateway->port();
    ASSERT_TRUE(net.NConnect("u/@d"));
    net.Rece();
    EXPECT_EQ(net.get_list, Lines{"OK"});
    EXPECT_EQ(gateway->session.received(0), "$ncon\r\nu/@d\r\n");
}

// A listener that never accepts, with its queue filled: a further connection attempt gets no
// answer at all, as from a dead host.
class SilentHost {
public:
    SilentHost() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Fill the queue: stop at the first attempt that does not complete at once.
        for (int i = 0; i < 8; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            fillers_.push_back(fd);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                continue;
            }
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 50) == 0) {
                full_ = true;
                break;
            }
        }
    }
    ~SilentHost() {
        for (int fd : fillers_) {
            ::close(fd);
        }
        ::close(listener_);
    }
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;

    bool full() const { return full_; }
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
    bool full_ = false;
};

TEST_F(NetWorkTest, ConnectionAttemptIsBounded) {
    SilentHost host;
    if (!host.full()) {
        GTEST_SKIP() << "this system answers connection attempts beyond a full queue";
    }
    NetWork::Options o = options();
    o.connectTimeout = kShort;
    net.setOptions(o);
    net.ServerPort = host.port();
    CoutCapture out;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(net.NConnect());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_NE(net.strError.value().find("no answer within 100 ms"), std::string::npos)
        << *net.strError;
    EXPECT_EQ(out.text(), "接続エラー:" + *net.strError + "\n");
}

TEST_F(NetWorkTest, ConnectionAttemptCanBeGivenUp) {
    SilentHost host;
    if (!host.full()) {
        GTEST_SKIP() << "this system answers connection attempts beyond a full queue";
    }
    net.ServerPort = host.port();
    int calls = 0;
    net.setWaitHook([&] {
        if (++calls == 3) {
            net.requestCancel();
        }
    });
    CoutCapture out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(net.NConnect());
    // Long before the attempt's own bound of 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(out.text(), "接続エラー:中止しました\n");
}

// A client bound of one short read: each Rece gives up after one read time-out, as every
// Rece did before the wait went on for as long as the session lives.
class NetWorkTimeOuts : public NetWorkTest {
protected:
    NetWorkTimeOuts() : NetWorkTest(kShort) {
        NetWork::Options bounded = net.options();
        bounded.answerWait = kShort;
        net.setOptions(bounded);
    }
};

// The answer to the first request comes only after the second was sent: the second Rece must
// throw the late answer away and show its own.
TEST_F(NetWorkTimeOuts, LateAnswerIsNotTakenForTheNextOne) {
    PeerScript script = answeringConnect();
    script.awaitLines(6).sendAnswer({"late"}).sendAnswer({"right", "rows"});
    connect(script);
    ASSERT_TRUE(net.Send("slow"));
    CoutCapture out;
    net.Rece();
    EXPECT_EQ(out.text(), "受信エラー:Read timed out\n");
    EXPECT_EQ(net.strError, "Read timed out");
    EXPECT_TRUE(net.get_list.empty());
    ASSERT_TRUE(net.Send("quick"));
    net.Rece();
    EXPECT_EQ(net.get_list, (Lines{"right", "rows"}));
}

// The same when the time-out struck inside the late answer's body.
TEST_F(NetWorkTimeOuts, LateAnswerCutInItsBodyIsSkippedToItsEnd) {
    PeerScript script = answeringConnect();
    script.awaitLines(4)
        .send("2\r\nlate 1\r\n")
        .awaitLines(6)
        .send("late 2\r\n$ENDLINE$\r\n1\r\nright\r\n$ENDLINE$\r\n");
    connect(script);
    net.Send("slow");
    {
        CoutCapture out;
        net.Rece();
    }
    EXPECT_EQ(net.get_list, Lines{"late 1"});
    net.Send("quick");
    net.Rece();
    EXPECT_EQ(net.get_list, Lines{"right"});
}

// While only one answer is owed, a time-out means it is still on its way: Rece again, as the
// connect flow does, and it arrives whole.
TEST_F(NetWorkTimeOuts, RepeatedReceReadsTheOneAnswerOwed) {
    PeerScript script;
    script.awaitLines(2)
        .pause(3 * kShort)
        .send("2\r\nOK\r\n")
        .pause(3 * kShort)
        .send("more\r\n$ENDLINE$\r\n");
    gateway.session.addScript(script);
    ASSERT_TRUE(net.NConnect());
    CoutCapture out;
    int calls = 0;
    do {
        net.Rece();
        ++calls;
    } while (net.get_list.empty() && calls < 50);
    EXPECT_EQ(net.get_list, Lines{"OK"});
    EXPECT_GE(calls, 2);
    // Cut by the time-out after its first line; the next calls go on with the same answer.
    calls = 0;
    do {
        net.Rece();
        ++calls;
    } while (net.get_list.size() < 2 && calls < 50);
    EXPECT_EQ(net.get_list, (Lines{"OK", "more"}));
}

// An answer whose count line did not parse is discarded up to its terminator when the next
// request's answer is read.
TEST_F(NetWorkTimeOuts, BrokenAnswerIsSkippedBeforeTheNextOne) {
    PeerScript script = answeringConnect();
    script.awaitLines(4).send(" 1\r\njunk\r\n$ENDLINE$\r\n").awaitLines(6).sendAnswer({"ok"});
    connect(script);
    net.Send("a");
    {
        CoutCapture out;
        net.Rece();
    }
    ASSERT_EQ(net.get_list.size(), 1u);
    net.Send("b");
    net.Rece();
    EXPECT_EQ(net.get_list, Lines{"ok"});
}

// The wait for an answer: it lasts as long as the session, the hook runs while it lasts, and
// the user's cancel reaches the gateway only when the gateway offered it.
class NetWorkWaits : public NetWorkTest {
protected:
    NetWorkWaits() : NetWorkTest(kShort) {
        NetWork::Options o = net.options();
        o.waitSlice = 10ms;
        net.setOptions(o);
    }

    // The session script's start: the connect answer, which offers the cancel or not.
    static PeerScript connectAnswer(bool offer) {
        PeerScript script;
        script.awaitLines(2).sendAnswer(
            {std::string("connected to db (SQLite 3)") + (offer ? " [$cancel]" : "")});
        return script;
    }

    void connectWith(PeerScript script, bool offer) {
        gateway.session.addScript(std::move(script));
        ASSERT_TRUE(net.NConnect());
        net.Rece();
        ASSERT_EQ(net.get_list.size(), 1u);
        EXPECT_EQ(net.cancelOffered(), offer);
    }

    // What the session received after the connect request.
    std::string sentAfterConnect() const {
        return gateway.session.received(0).substr(std::string("$ncon\r\nAdmin/@db\r\n").size());
    }

    int hookCalls = 0;
};

TEST_F(NetWorkWaits, AnAnswerSlowerThanManyReadTimeOutsIsWaitedFor) {
    connectWith(
        connectAnswer(false).awaitLines(4).pause(8 * kShort).sendAnswer({"late", "but whole"}),
        false);
    net.setWaitHook([this] { ++hookCalls; });
    ASSERT_TRUE(net.Send("slow"));
    CoutCapture out;
    net.Rece();
    EXPECT_EQ(net.get_list, (Lines{"late", "but whole"}));
    EXPECT_EQ(out.text(), "");
    EXPECT_FALSE(net.strError.has_value());
    // The hook ran all along the wait, a slice at a time.
    EXPECT_GE(hookCalls, 20);
}

// An answer that keeps coming, never long enough apart for a slice to pass idle, is a wait too.
TEST_F(NetWorkWaits, AnAnswerThatKeepsComingRunsTheHookAsWell) {
    NetWork::Options o = net.options();
    o.waitSlice = 40ms;
    net.setOptions(o);
    PeerScript script = connectAnswer(false);
    script.awaitLines(4).send("200\r\n");
    for (int piece = 0; piece < 100; ++piece) {
        script.sendLine("row " + std::to_string(piece)).pause(5ms);
    }
    script.send("$ENDLINE$\r\n");
    connectWith(std::move(script), false);
    net.setWaitHook([this] { ++hookCalls; });
    ASSERT_TRUE(net.Send("long"));
    const auto start = std::chrono::steady_clock::now();
    net.Rece();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(net.get_list.size(), 100u);
    // About once a slice over the whole answer.
    EXPECT_GE(hookCalls, static_cast<int>(took / 40ms) / 2);
    EXPECT_GE(hookCalls, 3);
}

TEST_F(NetWorkWaits, CancelIsSentOnceToAGatewayThatOffersIt) {
    connectWith(connectAnswer(true).awaitLines(5).sendAnswer(
                    {"ERROR [HY008] cancelled at the client's request"}),
                true);
    net.setWaitHook([this] {
        ++hookCalls;
        net.requestCancel();
    });
    ASSERT_TRUE(net.Send("slow"));
    net.Rece();
    EXPECT_EQ(net.get_list, Lines{"ERROR [HY008] cancelled at the client's request"});
    EXPECT_TRUE(net.isConnected());
    EXPECT_TRUE(net.cancelSent());
    EXPECT_EQ(sentAfterConnect(), "$tran1\r\nslow\r\n$cancel\r\n");
    // The next request starts afresh: no cancel of its own unless asked.
    net.setWaitHook({});
    ASSERT_TRUE(net.Send("next"));
    EXPECT_FALSE(net.cancelSent());
}

TEST_F(NetWorkWaits, CancelGoesNowhereWithoutTheOfferAndAbandonEndsTheWait) {
    connectWith(connectAnswer(false).awaitLines(4), false);
    net.setWaitHook([this] {
        if (++hookCalls == 3) {
            net.requestCancel();
        }
        if (hookCalls == 30) {
            net.abandonWait();
        }
    });
    ASSERT_TRUE(net.Send("never answered"));
    CoutCapture out;
    net.Rece();
    EXPECT_EQ(hookCalls, 30);
    EXPECT_FALSE(net.isConnected());
    EXPECT_EQ(net.strError, "中止しました。ゲートウェイとの接続を切りました");
    EXPECT_EQ(out.text(), "受信エラー:中止しました。ゲートウェイとの接続を切りました\n");
    EXPECT_EQ(sentAfterConnect(), "$tran1\r\nnever answered\r\n");
    EXPECT_TRUE(gateway.session.waitForClientClose(0));
}

TEST_F(NetWorkWaits, ACancelGivesUpAWaitForTheConnectAnswer) {
    gateway.session.addScript(PeerScript().awaitLines(2));
    net.setWaitHook([this] {
        if (++hookCalls == 5) {
            net.requestCancel();
        }
    });
    ASSERT_TRUE(net.NConnect());
    CoutCapture out;
    net.Rece();
    EXPECT_EQ(hookCalls, 5);
    EXPECT_FALSE(net.isConnected());
    EXPECT_EQ(net.strError, "中止しました。ゲートウェイとの接続を切りました");
}

TEST_F(NetWorkWaits, TheClientsOwnBoundEndsAWaitAsATimeOut) {
    connectWith(connectAnswer(false).awaitLines(4), false);
    ASSERT_TRUE(net.Send("never answered"));
    CoutCapture out;
    const auto start = std::chrono::steady_clock::now();
    net.Rece(3 * kShort);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * kShort);
    EXPECT_EQ(out.text(), "受信エラー:Read timed out\n");
    // A time-out is no lost session: the answer may still come.
    EXPECT_TRUE(net.isConnected());
}

}  // namespace
