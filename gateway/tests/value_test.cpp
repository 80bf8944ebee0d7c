// Long values and malformed text: a value streams through the gateway in pieces, within a
// small multiple of its size, and one longer than max_value_bytes answers an error; the byte
// limit of an answer holds within a row; a UTF-8 wire refuses malformed UTF-8 as the other
// wires refuse their own invalid bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "base/integer_text.h"
#include "gateway_fixture.h"
#include "gateway_process.h"
#include "streaming_program.h"

namespace gateway::testing_support {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

class ValueTest : public GatewayFixture {};

TEST_F(ValueTest, ValuesLongerThanTheLimitAnswerAnErrorNamingItAndTheSessionGoesOn) {
    // A value stored while the limit was higher, then read under a lower one.
    startGateway([](GatewayConfig& config) { config.maxValueBytes = 1000000; });
    {
        LineClient client = session();
        exec(client, "CREATE TABLE t (id INTEGER, v)");
        exec(client,
             "INSERT INTO t VALUES (1, printf('%.*c', 200000, 'x')), "
             "(2, zeroblob(200000)), (3, 'short')");
        EXPECT_EQ(client.request({"$commit"}).body, body({"committed"}));
    }
    stopGateway();
    startGateway([](GatewayConfig& config) { config.maxValueBytes = 100000; });
    LineClient client = session();
    const std::vector<std::string> statements = {
        // Made by the statement, or stored while the limit was higher: SQLite itself refuses
        // to make or read them, with the gateway's words.
        "select hex(zeroblob(50001))",
        "select zeroblob(100001)",
        "select v from t where id = 1",
        "select v from t where id = 2",
    };
    const auto refusal =
        testing::Contains(AllOf(StartsWith("ERROR [22001]"), HasSubstr("string or blob too big"),
                                HasSubstr("100000 bytes (max_value_bytes)")));
    for (const std::string& sql : statements) {
        const Answer rows = client.request({"$tran1", sql});
        ASSERT_TRUE(rows.complete) << sql;
        EXPECT_THAT(rows.body, refusal) << sql;
        const Answer plain = client.request({"$tran2", sql});
        ASSERT_TRUE(plain.complete) << sql;
        EXPECT_THAT(plain.body, refusal) << sql;
    }
    // A value of the limit exactly passes; the session is in step.
    const Answer exact = client.request({"$tran1", "select zeroblob(100000)"});
    ASSERT_EQ(exact.body.size(), 3u);
    EXPECT_EQ(exact.body[2], "X'" + std::string(200000, '0') + "'");
    EXPECT_EQ(client.request({"$tran1", "select v from t where id = 3"}).body,
              body({"v", "1", "short"}));
}

TEST_F(ValueTest, ByteLimitCutsBeforeARowWhoseValuesWouldPassIt) {
    startGateway([](GatewayConfig& config) { config.maxAnswerBytes = 1000; });
    LineClient client = session();
    exec(client, "CREATE TABLE t (id INTEGER, v TEXT)");
    exec(client, "INSERT INTO t VALUES (1, 'a'), (2, printf('%.*c', 5000, 'x')), (3, 'c')");
    const std::string notice = "answer cut after 1 rows: the gateway's limit is 1000 bytes";
    EXPECT_EQ(client.request({"$tran1", "select id, v from t order by id"}).body,
              body({"id, v", "2", "1", "a", notice.c_str(), ""}));
    EXPECT_EQ(client.request({"$tran2", "select id, v from t order by id"}).body,
              body({"id, v", "1, a", notice.c_str()}));
    // A value that only comes in the row's second column cuts the row too.
    EXPECT_EQ(client.request({"$tran1", "select v, id from t order by id"}).body,
              body({"v, id", "2", "a", "1", notice.c_str(), ""}));
}

TEST_F(ValueTest, Utf8WireRefusesMalformedRequestsAndAnswersMalformedTextAsQuestionMarks) {
    startGateway();
    LineClient client = session();
    const std::vector<std::pair<const char*, std::string>> malformed = {
        {"overlong", "\xc0\xaf"},      {"overlong in three bytes", "\xe0\x80\xaf"},
        {"surrogate", "\xed\xa0\x80"}, {"lone continuation byte", "\x80"},
        {"cut short", "\xe6\x9d"},     {"above U+10FFFF", "\xf4\x90\x80\x80"},
        {"byte FF", "\xff"},
    };
    for (const auto& [form, bytes] : malformed) {
        EXPECT_EQ(client.request({"$tran2", "select 'a" + bytes + "b'"}).body,
                  body({"ERROR the statement is not valid UTF-8 text"}))
            << form;
        EXPECT_THAT(client.request({"$tran1", "select 'a" + bytes + "b'"}).body,
                    ElementsAre("ERROR the statement is not valid UTF-8 text", "0"))
            << form;
    }
    // Text the database holds that is not UTF-8 goes out with "?" for each bad byte.
    EXPECT_EQ(client.request({"$tran1", "select cast(x'61c0af62' as text), '東京'"}).body,
              body({"cast(x'61c0af62' as text), '東京'", "2", "a??b", "東京"}));
}

// What the tests below read: an answer's lines, of which only the first bytes are kept, with
// their lengths, so that a line of a hundred megabytes is read in linear time.
struct LongLines {
    std::vector<std::string> starts;
    std::vector<std::size_t> lengths;
    bool complete = false;
};

class RawSession {
public:
    explicit RawSession(std::uint16_t port)
        : socket_(LineClient::connectTo(LineClient::probe(port).value_or(0))) {}

    LongLines request(const std::string& command, const std::string& argument) {
        const std::string bytes = command + "\r\n" + argument + "\r\n";
        ::send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        return read();
    }

    bool closedByPeer() {
        pollfd entry{socket_.fd(), POLLIN, 0};
        char byte = 0;
        return ::poll(&entry, 1, 10000) > 0 && ::recv(socket_.fd(), &byte, 1, 0) == 0;
    }

private:
    LongLines read() {
        LongLines answer;
        std::string start;
        std::size_t length = 0;
        std::vector<char> block(1 << 16);
        for (;;) {
            pollfd entry{socket_.fd(), POLLIN, 0};
            if (::poll(&entry, 1, 60000) <= 0) {
                return answer;
            }
            const ssize_t got = ::recv(socket_.fd(), block.data(), block.size(), 0);
            if (got <= 0) {
                return answer;
            }
            for (ssize_t at = 0; at < got; ++at) {
                const char c = block[static_cast<std::size_t>(at)];
                if (c == '\r') {
                    continue;
                }
                if (c != '\n') {
                    if (start.size() < 64) {
                        start.push_back(c);
                    }
                    ++length;
                    continue;
                }
                if (start == "$ENDLINE$") {
                    answer.complete = true;
                    return answer;
                }
                answer.starts.push_back(start);
                answer.lengths.push_back(length);
                start.clear();
                length = 0;
            }
        }
    }

    base::TcpSocket socket_;
};

// The sqlgateway program on one SQLite source, whose address space can be capped once it
// serves its sessions, so that a gateway that needs more than the cap for an answer fails.
class CappedProgram : public testing::Test {
protected:
    void start(const std::string& settings) {
        const std::filesystem::path config = temp_.path() / "sqlgateway.toml";
        std::ofstream(config) << "port = 0\nencoding = \"UTF-8\"\n"
                              << settings << "\n[sources]\nmain = { sqlite = \"main.db\" }\n";
        process_ = std::make_unique<GatewayProcess>(
            std::vector<std::string>{"--config", config.string(), "--data-dir",
                                     (temp_.path() / "data").string()},
            std::vector<std::string>{}, temp_.path() / "stderr.log");
        port_ = static_cast<std::uint16_t>(
            base::parseInt32(process_->firstLine().value_or("")).value_or(0));
        ASSERT_NE(port_, 0) << process_->stderrText();
    }

    // A session connected to main that has answered once (its thread and memory arena exist).
    std::unique_ptr<RawSession> session() {
        auto raw = std::make_unique<RawSession>(port_);
        EXPECT_THAT(raw->request("$ncon", "Admin/@main").starts,
                    ElementsAre("1", StartsWith("connected")));
        EXPECT_EQ(raw->request("$tran1", "select 1").starts,
                  (std::vector<std::string>{"-1", "1", "1", "1"}));
        return raw;
    }

    // The program's address space now, in bytes (VmSize).
    std::size_t addressSpace() const {
        std::ifstream status("/proc/" + std::to_string(process_->pid()) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmSize:", 0) == 0) {
                return std::stoul(line.substr(7)) * 1024;
            }
        }
        return 0;
    }

    // Caps the program's address space at what it has now plus more bytes.
    void capAddressSpace(std::size_t more) {
        const std::size_t now = addressSpace();
        ASSERT_GT(now, 0u);
        rlimit cap{};
        ASSERT_EQ(::prlimit(process_->pid(), RLIMIT_AS, nullptr, &cap), 0);
        // The soft limit only, so that the next test case can lift it again.
        cap.rlim_cur = now + more;
        ASSERT_EQ(::prlimit(process_->pid(), RLIMIT_AS, &cap, nullptr), 0);
    }

    base::TemporaryFolder temp_{"gateway-values"};
    std::unique_ptr<GatewayProcess> process_;
    std::uint16_t port_ = 0;
};

// A value of 100 MB on the wire, with the program allowed three times that beyond what it had
// before: the library's own copy of the value counts in that too.
TEST_F(CappedProgram, HundredMegabyteValuesAnswerWithinThreeTimesTheirSize) {
    if (kAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer reserves address space of its own";
    }
    start("max_value_bytes = 200000000");
    constexpr std::size_t kWire = 100000000;
    struct Case {
        const char* sql;
        std::size_t length;
        const char* start;
    };
    {
        // The lengths come from a table: a constant expression would be computed once and
        // copied for its row, a second copy of the library's own.
        const auto setup = session();
        setup->request("$tran2", "create table p (id integer, n integer)");
        setup->request("$tran2", "insert into p values (1, 100000000), (2, 50000000)");
        ASSERT_THAT(setup->request("$commit", "").starts, ElementsAre("1", "committed"));
    }
    for (const Case& c :
         {Case{"select printf('%.*c', n, 'x') from p where id = 1", kWire, "xxxxxxxx"},
          Case{"select zeroblob(n) from p where id = 2", kWire + 3, "X'000000"}}) {
        const auto client = session();
        capAddressSpace(3 * kWire);
        const LongLines answer = client->request("$tran1", c.sql);
        ASSERT_TRUE(answer.complete) << c.sql << ": " << process_->stderrText();
        // The count line, the heading, the column count and the value.
        ASSERT_EQ(answer.lengths.size(), 4u) << c.sql << ": " << answer.starts[1];
        EXPECT_EQ(answer.lengths[3], c.length) << c.sql;
        EXPECT_THAT(answer.starts[3], StartsWith(c.start)) << c.sql;
        capAddressSpace(std::size_t{1} << 40);
    }
}

// The answer's byte limit holds the row until it ends; a row larger than the memory the
// program may take fails that session alone, with an answer that says why.
TEST_F(CappedProgram, RunningOutOfMemoryEndsThatSessionWithAnErrorAndOthersGoOn) {
    if (kAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer reserves address space of its own";
    }
    if (kThreadSanitizer) {
        // Its own allocator ends the program where the capped one would fail an allocation.
        GTEST_SKIP() << "ThreadSanitizer ends the program when the address space runs out";
    }
    start("max_value_bytes = 200000000\nmax_answer_bytes = 1000000000");
    const auto other = session();
    const auto client = session();
    capAddressSpace(std::size_t{100} * 1000 * 1000);
    const LongLines answer = client->request("$tran1", "select zeroblob(40000000)");
    ASSERT_TRUE(answer.complete) << process_->stderrText();
    ASSERT_EQ(answer.starts.size(), 4u);
    EXPECT_THAT(answer.starts[3], StartsWith("ERROR [HY001] the gateway ran out of memory"));
    EXPECT_TRUE(client->closedByPeer());
    EXPECT_EQ(other->request("$tran1", "select 'still here'").starts,
              (std::vector<std::string>{"-1", "'still here'", "1", "still here"}));
    EXPECT_THAT(process_->stderrText(), HasSubstr("out of memory"));
    EXPECT_EQ(process_->signalAndWait(SIGTERM), 0);
}

}  // namespace
}  // namespace gateway::testing_support
