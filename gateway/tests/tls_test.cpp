// TLS between the client's own connection object and the gateway, and against the gateway with
// openssl's own client: real handshakes with certificates of a test authority made at run time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/tls_stream.h"
#include "gateway_fixture.h"
#include "log_capture.h"
#include "network.h"
#include "test_certificates.h"

namespace gateway::testing_support {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

class TlsGateway : public GatewayFixture {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<base::TemporaryFolder>("gateway-tls-test");
        certificates_ = std::make_unique<TestCertificates>(folder_->path() / "pki");
    }
    static void TearDownTestSuite() {
        certificates_.reset();
        folder_.reset();
    }
    static const TestCertificates& pki() { return *certificates_; }

    // A gateway over TLS with the certificate name.pem and its key; clients need a certificate
    // of the test authority when requireClientCertificate says so.
    void startTlsGateway(const std::string& name, bool requireClientCertificate = false) {
        startGateway([&](GatewayConfig& config) {
            config.tlsCert = pki().file(name + ".pem");
            config.tlsKey = pki().file(name + ".key");
            if (requireClientCertificate) {
                config.tlsClientCa = pki().file("ca.pem");
            }
            config.acceptTimeout = std::chrono::milliseconds(1000);
        });
    }

    std::unique_ptr<NetWork> client(const std::string& host, NetWork::TlsMode mode) {
        NetWork::Options options;
        options.wireCharset = "UTF-8";
        options.probeTimeout = std::chrono::milliseconds(5000);
        auto net = std::make_unique<NetWork>(options);
        net->ServerName = host;
        net->ServerPort = port();
        net->s_username = "Admin";
        net->s_dsn = "main";
        net->tlsMode = mode;
        net->tlsCa = pki().file("ca.pem");
        return net;
    }

    // Connects and reads the connect answer; the failure's description, or an empty text.
    static std::string connectFailure(NetWork& net) {
        if (!net.NConnect()) {
            return net.strError.value_or("no description");
        }
        net.Rece();
        if (net.get_list.empty() || !std::string(net.get_list[0]).starts_with("connected to")) {
            return "no connect answer: " + net.strError.value_or("");
        }
        return {};
    }

    // The session port that a TLS probe of the gateway answers.
    std::uint16_t probeOverTls() {
        const base::TlsContext context =
            base::TlsContext::client(base::TlsContext::Check::Verify, pki().file("ca.pem"), {}, {});
        base::TcpSocket probe =
            base::TcpSocket::connectTo("127.0.0.1", port(), std::chrono::seconds(5));
        const auto stream =
            base::TlsStream::connect(context, probe.fd(), "127.0.0.1",
                                     std::chrono::steady_clock::now() + std::chrono::seconds(5));
        std::string line;
        std::array<char, 64> buffer{};
        while (line.find('\n') == std::string::npos) {
            std::size_t got = 0;
            if (stream->read(buffer.data(), buffer.size(), got, std::chrono::seconds(5)) !=
                base::TlsStream::Status::Data) {
                break;
            }
            line.append(buffer.data(), got);
        }
        return static_cast<std::uint16_t>(std::stoi(line));
    }

    static std::unique_ptr<base::TemporaryFolder> folder_;
    static std::unique_ptr<TestCertificates> certificates_;
};

std::unique_ptr<base::TemporaryFolder> TlsGateway::folder_;
std::unique_ptr<TestCertificates> TlsGateway::certificates_;

struct ClientCase {
    const char* name;
    // The gateway's certificate (gateway, other, rogue), or nullptr for a gateway without TLS.
    const char* gatewayCertificate;
    bool requireClientCertificate;
    NetWork::TlsMode mode;
    const char* host;
    bool showClientCertificate;
    // What the connect error says, or nullptr when the session works.
    const char* failure;
};

TEST_F(TlsGateway, ClientAndGatewayAgreeOrTheConnectErrorSaysWhy) {
    using Mode = NetWork::TlsMode;
    const std::vector<ClientCase> cases = {
        {"verified by name", "gateway", false, Mode::Verify, "localhost", false, nullptr},
        {"verified by address", "gateway", false, Mode::Verify, "127.0.0.1", false, nullptr},
        {"encrypted, unchecked", "rogue", false, Mode::Require, "localhost", false, nullptr},
        {"untrusted authority", "rogue", false, Mode::Verify, "localhost", false,
         "the gateway's certificate is not trusted"},
        {"name mismatch", "other", false, Mode::Verify, "localhost", false,
         "the gateway's certificate does not name localhost"},
        {"TLS client, plain gateway", nullptr, false, Mode::Require, "localhost", false,
         "the gateway does not speak TLS"},
        // The gateway gives up on the handshake at the accept time-out (1 s), well before the
        // client's wait for the port (5 s) would.
        {"plain client, TLS gateway", "gateway", false, Mode::Off, "localhost", false,
         "closed the probe connection before sending the session port"},
        {"client certificate shown", "gateway", true, Mode::Verify, "localhost", true, nullptr},
        {"client certificate missing", "gateway", true, Mode::Verify, "localhost", false,
         "certificate required"},
    };
    for (const ClientCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.gatewayCertificate != nullptr) {
            startTlsGateway(c.gatewayCertificate, c.requireClientCertificate);
        } else {
            startGateway();
        }
        auto net = client(c.host, c.mode);
        if (c.showClientCertificate) {
            net->tlsCert = pki().file("client.pem");
            net->tlsKey = pki().file("client.key");
        }
        const std::string failure = connectFailure(*net);
        if (c.failure == nullptr) {
            EXPECT_EQ(failure, "");
            ASSERT_TRUE(net->Send("select 41 + 1 as n"));
            net->Rece();
            EXPECT_THAT(net->get_list, ElementsAre("n", "1", "42"));
            EXPECT_TRUE(net->DisConnect());
        } else {
            EXPECT_THAT(failure, HasSubstr(c.failure));
            EXPECT_FALSE(net->isConnected() && failure.empty());
        }
        net.reset();
        stopGateway();
    }
}

// A reload reads the certificates again: new connections get the new certificate, and one that
// does not load (here a key of another certificate) leaves the running one in place.
TEST_F(TlsGateway, AReloadReadsTheCertificatesAgainOrKeepsTheRunningOnes) {
    startTlsGateway("rogue");
    EXPECT_THAT(connectFailure(*client("localhost", NetWork::TlsMode::Verify)),
                HasSubstr("not trusted"));
    GatewayConfig next = gateway_->snapshot()->config;
    next.tlsCert = pki().file("gateway.pem");
    next.tlsKey = pki().file("gateway.key");
    ASSERT_TRUE(gateway_->reload(next));
    EXPECT_EQ(connectFailure(*client("localhost", NetWork::TlsMode::Verify)), "");
    next.tlsKey = pki().file("other.key");
    EXPECT_FALSE(gateway_->reload(next));
    EXPECT_EQ(connectFailure(*client("localhost", NetWork::TlsMode::Verify)), "");
}

TEST_F(TlsGateway, ClientKeepsItsReadTimeOutOverTls) {
    startTlsGateway("gateway");
    NetWork::Options options;
    options.wireCharset = "UTF-8";
    options.readTimeout = std::chrono::milliseconds(300);
    NetWork net(options);
    net.ServerName = "localhost";
    net.ServerPort = port();
    net.s_username = "Admin";
    net.s_dsn = "main";
    net.tlsMode = NetWork::TlsMode::Verify;
    net.tlsCa = pki().file("ca.pem");
    ASSERT_EQ(connectFailure(net), "");
    // A Rece that is owed nothing waits the read time-out and says so, the session going on.
    const auto started = std::chrono::steady_clock::now();
    net.Rece();
    EXPECT_EQ(net.strError.value_or(""), "Read timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_TRUE(net.Send("select 'still here' as s"));
    net.Rece();
    EXPECT_THAT(net.get_list, ElementsAre("s", "1", "still here"));
}

// Over TLS the gateway cannot look at the cancel line from outside the session's thread: any
// byte while a statement runs asks for its cancel, which only a client offered it sends.
TEST_F(TlsGateway, CancelWorksOverTls) {
    startTlsGateway("gateway");
    const std::unique_ptr<NetWork> net = client("localhost", NetWork::TlsMode::Verify);
    ASSERT_EQ(connectFailure(*net), "");
    ASSERT_TRUE(net->cancelOffered());
    ASSERT_TRUE(net->Send2("create table t (v)"));
    net->Rece();
    ASSERT_TRUE(net->Send2("insert into t values (1)"));
    net->Rece();
    net->setWaitHook([&] {
        if (gateway_->runningStatements() == 1) {
            net->requestCancel();
        }
    });
    ASSERT_TRUE(net->Send(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n"));
    net->Rece();
    net->setWaitHook({});
    EXPECT_THAT(net->get_list, ElementsAre("ERROR [HY008] cancelled at the client's request", "0"));
    ASSERT_TRUE(net->Send("select count(*) as c from t"));
    net->Rece();
    EXPECT_THAT(net->get_list, ElementsAre("c", "1", "1"));
}

TEST_F(TlsGateway, BytesSentInTheClearBeforeTheHandshakeAreNeverRequests) {
    startTlsGateway("gateway");
    const base::TlsContext context =
        base::TlsContext::client(base::TlsContext::Check::Verify, pki().file("ca.pem"), {}, {});
    const std::string requests =
        "$ncon\r\nAdmin/@main\r\n$tran2\r\ncreate table leak (a)\r\n$commit\r\n";
    // On the session port and on the probe port: requests in the clear, then a handshake on
    // the same connection, which the gateway refuses rather than take the bytes before it.
    for (const bool sessionPort : {true, false}) {
        SCOPED_TRACE(sessionPort ? "session port" : "probe port");
        const std::uint16_t target = sessionPort ? probeOverTls() : port();
        base::TcpSocket raw =
            base::TcpSocket::connectTo("127.0.0.1", target, std::chrono::seconds(5));
        ASSERT_EQ(::send(raw.fd(), requests.data(), requests.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(requests.size()));
        EXPECT_THROW(
            base::TlsStream::connect(context, raw.fd(), "127.0.0.1",
                                     std::chrono::steady_clock::now() + std::chrono::seconds(5)),
            base::TlsError);
    }
    EXPECT_EQ(gateway_->openSessions(), 0U);
    auto net = client("localhost", NetWork::TlsMode::Verify);
    ASSERT_EQ(connectFailure(*net), "");
    ASSERT_TRUE(net->Send("select count(*) as n from sqlite_master where name = 'leak'"));
    net->Rece();
    EXPECT_THAT(net->get_list, ElementsAre("n", "1", "0"));
}

TEST_F(TlsGateway, SessionHandshakeEndsAtTheLoginTimeOut) {
    startGateway([&](GatewayConfig& config) {
        config.tlsCert = pki().file("gateway.pem");
        config.tlsKey = pki().file("gateway.key");
        config.loginTimeout = std::chrono::seconds(1);
    });
    base::TcpSocket silent =
        base::TcpSocket::connectTo("127.0.0.1", probeOverTls(), std::chrono::seconds(5));
    const auto started = std::chrono::steady_clock::now();
    char byte = 0;
    // Blocks until the gateway closes the connection that never began its handshake.
    EXPECT_EQ(::recv(silent.fd(), &byte, 1, 0), 0);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(8));
}

TEST_F(TlsGateway, OpensslClientIsRefusedBelowTls12) {
    LogCapture log;
    startTlsGateway("gateway");
    struct Version {
        const char* option;
        bool accepted;
    };
    for (const Version& version : std::vector<Version>{
             {"-tls1", false}, {"-tls1_1", false}, {"-tls1_2", true}, {"-tls1_3", true}}) {
        SCOPED_TRACE(version.option);
        const std::string out = pki().file(std::string("s_client") + version.option + ".log");
        // SECLEVEL=0, so that openssl's client itself is willing to offer the old versions.
        const std::string command = std::string("openssl s_client -connect 127.0.0.1:") +
                                    std::to_string(port()) + " " + version.option +
                                    " -cipher DEFAULT@SECLEVEL=0 -CAfile " + pki().file("ca.pem") +
                                    " </dev/null >" + out + " 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        if (version.accepted) {
            EXPECT_EQ(status, 0) << text.str();
            EXPECT_THAT(text.str(), AllOf(HasSubstr("Verify return code: 0 (ok)"),
                                          HasSubstr(std::string("New, TLSv1.") + version.option[6] +
                                                    ", Cipher is")));
        } else {
            EXPECT_NE(status, 0) << text.str();
            EXPECT_THAT(text.str(), HasSubstr("Cipher is (NONE)"));
        }
    }
    // The gateway refused the old versions, not openssl's client.
    EXPECT_EQ(log.countContaining("TLS handshake failed: unsupported protocol"), 2U);
}

TEST_F(TlsGateway, CertificateOrKeyThatDoesNotLoadRefusesTheStart) {
    const std::string garbage = (pki().folder / "garbage.pem").string();
    std::ofstream(garbage) << "-----BEGIN CERTIFICATE-----\nnot base64 at all\n";
    struct Start {
        std::string cert;
        std::string key;
        std::string clientCa;
        std::vector<std::string> said;
    };
    const std::string cert = pki().file("gateway.pem");
    const std::string key = pki().file("gateway.key");
    const std::string missing = pki().file("missing.pem");
    const std::vector<Start> starts = {
        {garbage, key, "", {"cannot load the certificate " + garbage}},
        {missing, key, "", {"cannot load the certificate " + missing}},
        {cert, garbage, "", {"cannot load the key " + garbage}},
        {cert,
         pki().file("other.key"),
         "",
         {"the key " + pki().file("other.key") + " does not match the certificate " + cert}},
        {cert, key, garbage, {"client certificate authorities " + garbage}},
        {cert, "", "", {"TLS needs both tls_cert and tls_key"}},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.said.front());
        GatewayConfig config;
        config.port = 0;
        config.dataDir = temp_.path() / "data";
        config.tlsCert = start.cert;
        config.tlsKey = start.key;
        config.tlsClientCa = start.clientCa;
        EXPECT_THAT([&] { Gateway gateway(config); },
                    testing::ThrowsMessage<std::runtime_error>(HasSubstr(start.said.front())));
    }
}

}  // namespace
}  // namespace gateway::testing_support
