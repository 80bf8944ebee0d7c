// The gateway and the client's connection object on two hosts (network namespaces this test
// makes), with the link between them failing: packets lost in the middle of a large answer, a
// partition while a commit is under way. The client must see an error within its read
// time-out, the gateway must roll the session back within its own time-outs, and once the link
// is back no committed row is lost and no uncommitted one appears, as a fresh session and the
// SQLite file itself show.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

#include "base/integer_text.h"
#include "base/temporary_folder.h"
#include "gateway/auth/password_hash.h"
#include "gateway/config/gateway_config.h"
#include "gateway_process.h"
#include "netns_link.h"
#include "network.h"
#include "test_certificates.h"

namespace gateway::testing_support {
namespace {

using namespace std::chrono_literals;
using testing::ContainsRegex;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "Link-Fault-Pw-3";
constexpr const char* kSource = "shop";
// Short time-outs of the gateway, so that each case ends in seconds: a session idle this long
// in a transaction that wrote is rolled back and ended; one idle this long, or one whose client
// takes nothing of its answer for this long, is rolled back and closed.
constexpr int kIdleInTransactionSeconds = 1;
constexpr int kIdleSeconds = 2;
// The client's wait for a byte: NetWork's shipped value.
constexpr std::chrono::milliseconds kReadTimeout(1000);
// A client that sees its error later than this has hung on the dead link: the read time-out
// and the slack of a busy machine, far below any time-out of TCP itself.
constexpr std::chrono::milliseconds kErrorWithin = kReadTimeout + 4s;
// How long the client's session waits for an unreachable gateway when it waits for an answer
// without a bound of its own.
constexpr std::chrono::seconds kUnreachableAfter(3);
// Rows of the large answer: about 11 MB, far more than the sockets' buffers hold.
constexpr int kLargeRows = 100000;

// How the link between client and gateway is secured; every fault case runs once for each.
struct LinkSecurity {
    const char* name;
    bool tls;
};
// Over TLS the gateway has a certificate of a test authority made for the case, and NetWork
// asks for TLS without checking it (tls=require): what is under test is the faults, not the
// chain.
const LinkSecurity kSecurities[] = {{"plain", false}, {"tls", true}};

enum class Request {
    // A SELECT whose answer is far larger than what the fault lets through.
    LargeSelect,
    // "$commit" of the rows the session inserted.
    Commit,
};

enum class Fault {
    // The server's packets are lost after the first 64 KiB: the answer stops midway.
    ServerTrafficCutAfter64KiB,
    // Nothing gets through either way: the request never reaches the gateway.
    Partition,
    // The request arrives, its answer is lost: the commit happens, the client never hears.
    AnswersLost,
};

struct FaultCase {
    const char* name;
    Fault fault;
    Request request;
    // Whether the session's pending rows end up committed.
    bool pendingCommitted;
    // What the gateway logs as it ends the session (a regular expression).
    const char* gatewayLog;
};

const FaultCase kFaults[] = {
    {"LargeAnswerCutMidway", Fault::ServerTrafficCutAfter64KiB, Request::LargeSelect, false,
     "alice@shop closed \\(connection lost"},
    {"PartitionBeforeCommitArrives", Fault::Partition, Request::Commit, false,
     "alice@shop: idle for 1000 ms in a transaction that wrote: rolled back"},
    {"PartitionAfterCommitArrives", Fault::AnswersLost, Request::Commit, true,
     "alice@shop closed \\(idle for too long\\)"},
};

using Param = std::tuple<LinkSecurity, FaultCase>;

// Names in place of bytes in the cases' descriptions.
void PrintTo(const LinkSecurity& security, std::ostream* out) {
    *out << security.name;
}
void PrintTo(const FaultCase& fault, std::ostream* out) {
    *out << fault.name;
}

// True when this gateway's configuration has the key: the check of allow_plaintext_network,
// which a gateway that insists on TLS beyond loopback asks for before it serves plain text
// there.
bool gatewayKnowsKey(const std::string& assignment) {
    GatewayConfig config;
    try {
        config.loadText(assignment, "key check");
    } catch (const std::runtime_error& error) {
        return std::string(error.what()).find("unknown key") == std::string::npos;
    }
    return true;
}

// The rows of table t by tag, read from the file with SQLite itself.
std::vector<std::string> fileRows(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        rows.push_back(std::string("cannot open: ") + sqlite3_errmsg(db));
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT tag, count(*) FROM t GROUP BY tag ORDER BY tag", -1,
                           &statement, nullptr) != SQLITE_OK) {
        rows.push_back(std::string("cannot read: ") + sqlite3_errmsg(db));
    }
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
        rows.push_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)) +
                       std::string("=") + std::to_string(sqlite3_column_int(statement, 1)));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

class GatewayAcrossFaultyLink : public testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        const std::string reason = NetnsLink::unavailableReason();
        if (!reason.empty()) {
            GTEST_SKIP() << "two-host test skipped: " << reason;
        }
        link_ = std::make_unique<NetnsLink>();
        writeConfig();
        gateway_ = std::make_unique<GatewayProcess>(
            std::vector<std::string>{"--config", (temp_ / "gateway.toml").string()},
            std::vector<std::string>{}, temp_ / "gateway.log", std::nullopt, link_->inServer());
        const std::optional<std::string> line = gateway_->firstLine();
        ASSERT_TRUE(line) << gateway_->stderrText();
        port_ = base::parseInt32(*line).value_or(0);
        ASSERT_GT(port_, 0) << *line;
        // From here on this thread, and so every NetWork of the test, is the other host.
        inClient_.emplace(link_->clientNamespace());
    }

    void TearDown() override {
        inClient_.reset();
        gateway_.reset();
        link_.reset();
    }

    void writeConfig() {
        std::ofstream config(temp_ / "gateway.toml");
        config << "listen = \"" << NetnsLink::kServerAddress << "\"\nport = 0\n"
               << "encoding = \"UTF-8\"\ndata_dir = \"" << (temp_ / "data").string() << "\"\n"
               << "idle_timeout_s = " << kIdleSeconds << "\n"
               << "idle_in_transaction_timeout_s = " << kIdleInTransactionSeconds << "\n"
               << "sqlite_busy_timeout_ms = 500\nlogin_backoff_ms = 0\n";
        if (std::get<LinkSecurity>(GetParam()).tls) {
            const TestCertificates pki(temp_.path() / "pki");
            config << "tls_cert = \"" << pki.file("gateway.pem") << "\"\ntls_key = \""
                   << pki.file("gateway.key") << "\"\n";
        } else if (gatewayKnowsKey("allow_plaintext_network = true")) {
            config << "allow_plaintext_network = true\n";
        }
        config << "[sources." << kSource << "]\nsqlite = \"" << database().string() << "\"\n"
               << "[sources." << kSource << ".users]\n"
               << kUser << " = \"" << PasswordHash::make(kPassword) << "\"\n";
    }

    std::filesystem::path database() const { return temp_ / "shop.db"; }

    // A NetWork session with the gateway across the link, its connect answer read.
    std::unique_ptr<NetWork> client(std::chrono::milliseconds answerWait = kReadTimeout) {
        NetWork::Options options;
        options.readTimeout = kReadTimeout;
        // The client's own bound on one answer (zero: none, as shipped).
        options.answerWait = answerWait;
        options.unreachableAfter = kUnreachableAfter;
        options.connectTimeout = 3s;
        options.probeTimeout = 3s;
        options.wireCharset = "UTF-8";
        auto net = std::make_unique<NetWork>(options);
        if (std::get<LinkSecurity>(GetParam()).tls) {
            net->tlsMode = NetWork::TlsMode::Require;
        }
        net->ServerName = NetnsLink::kServerAddress;
        net->ServerPort = port_;
        net->s_username = kUser;
        net->s_passwd = kPassword;
        net->s_dsn = kSource;
        EXPECT_TRUE(net->NConnect()) << net->strError.value_or("");
        net->Rece();
        EXPECT_THAT(net->get_list, ElementsAre(StartsWith("connected to shop")))
            << net->strError.value_or("");
        return net;
    }

    // Sends a statement ("$tran1" for a query, else "$tran2") or a control command and reads
    // its answer.
    static std::vector<std::string> ask(NetWork& net, const std::string& request) {
        net.strError.reset();
        if (request.rfind('$', 0) == 0) {
            net.Send3(request);
        } else if (request.rfind("SELECT", 0) == 0) {
            net.Send(request);
        } else {
            net.Send2(request);
        }
        net.Rece();
        EXPECT_FALSE(net.strError) << request << ": " << *net.strError;
        return {net.get_list.begin(), net.get_list.end()};
    }

    // Waits for the gateway's log to match pattern; false when it did not within the limit.
    bool waitForLog(const std::string& pattern) {
        const Clock::time_point limit = Clock::now() + 15s;
        while (Clock::now() < limit) {
            if (testing::Matches(ContainsRegex(pattern))(gateway_->stderrText())) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    base::TemporaryFolder temp_{"gateway-netns-test"};
    std::unique_ptr<NetnsLink> link_;
    std::unique_ptr<GatewayProcess> gateway_;
    std::optional<NetnsLink::Entered> inClient_;
    int port_ = 0;
};

TEST_P(GatewayAcrossFaultyLink, ClientFailsInTimeGatewayRollsBackCommittedRowsStay) {
    const FaultCase& c = std::get<FaultCase>(GetParam());
    auto net = client();
    ASSERT_TRUE(net->isConnected());
    ask(*net, "CREATE TABLE t (id INTEGER PRIMARY KEY, tag TEXT NOT NULL)");
    ask(*net, "INSERT INTO t (tag) VALUES ('committed'), ('committed'), ('committed')");
    ASSERT_THAT(ask(*net, "$commit"), ElementsAre("committed"));
    ASSERT_THAT(ask(*net, "INSERT INTO t (tag) VALUES ('pending'), ('pending')"),
                ElementsAre("2 rows affected"));

    switch (c.fault) {
        case Fault::ServerTrafficCutAfter64KiB:
            link_->loseServerTrafficAfter(std::uint64_t{64} * 1024);
            break;
        case Fault::Partition:
            link_->partition();
            break;
        case Fault::AnswersLost:
            link_->loseServerTraffic();
            break;
    }
    net->strError.reset();
    const Clock::time_point sent = Clock::now();
    if (c.request == Request::LargeSelect) {
        net->Send("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(kLargeRows) + ") SELECT i, printf('%0100d', i) AS v FROM n");
    } else {
        net->Send3("$commit");
    }
    net->Rece();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    ASSERT_TRUE(net->strError) << "the answer came through the fault";
    EXPECT_THAT(*net->strError, HasSubstr("timed out"));
    EXPECT_LT(waited, kErrorWithin) << "the client hung on the dead link";
    if (c.request == Request::LargeSelect) {
        // Cut midway: the heading, the column count and some rows came, nowhere near all.
        ASSERT_GT(net->get_list.size(), 10u);
        EXPECT_EQ(net->get_list[0], "i, v");
        EXPECT_LT(net->get_list.size(), std::size_t{kLargeRows});
    }

    EXPECT_TRUE(waitForLog(c.gatewayLog)) << gateway_->stderrText();
    link_->restore();
    net.reset();

    // The transaction's write lock is gone with it: a fresh session writes at once.
    auto fresh = client();
    ASSERT_THAT(ask(*fresh, "INSERT INTO t (tag) VALUES ('after')"), ElementsAre("1 row affected"));
    ASSERT_THAT(ask(*fresh, "$commit"), ElementsAre("committed"));
    const std::vector<std::string> expected =
        c.pendingCommitted ? std::vector<std::string>{"after=1", "committed=3", "pending=2"}
                           : std::vector<std::string>{"after=1", "committed=3"};
    const std::vector<std::string> seen =
        ask(*fresh, "SELECT tag || '=' || count(*) FROM t GROUP BY tag ORDER BY tag");
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 2, seen.end()), expected);
    EXPECT_TRUE(fresh->DisConnect());
    fresh.reset();

    EXPECT_EQ(gateway_->signalAndWait(SIGTERM), 0) << gateway_->stderrText();
    EXPECT_EQ(fileRows(database()), expected);
}

// A client that waits for its answer without a bound (as shipped) still gives up a gateway
// that a dead link has made unreachable: the system ends the session once its data has gone
// unacknowledged for the client's limit, and the session is lost, not hung.
TEST_P(GatewayAcrossFaultyLink, AClientWaitingWithoutABoundGivesUpAnUnreachableGateway) {
    if (std::get<FaultCase>(GetParam()).fault != Fault::Partition) {
        GTEST_SKIP() << "one fault is enough: the link is cut both ways";
    }
    auto net = client(std::chrono::milliseconds(0));
    ASSERT_TRUE(net->isConnected());
    link_->partition();
    net->strError.reset();
    const Clock::time_point sent = Clock::now();
    net->Send3("$commit");
    net->Rece();
    const auto waited = Clock::now() - sent;
    ASSERT_TRUE(net->strError) << "the answer came through the partition";
    EXPECT_FALSE(net->isConnected()) << *net->strError;
    EXPECT_LT(waited, kUnreachableAfter + 5s) << *net->strError;
    link_->restore();
}

INSTANTIATE_TEST_SUITE_P(TwoHosts, GatewayAcrossFaultyLink,
                         testing::Combine(testing::ValuesIn(kSecurities),
                                          testing::ValuesIn(kFaults)),
                         [](const testing::TestParamInfo<Param>& info) {
                             return std::string(std::get<LinkSecurity>(info.param).name) + "_" +
                                    std::get<FaultCase>(info.param).name;
                         });

}  // namespace
}  // namespace gateway::testing_support
