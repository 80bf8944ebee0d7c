// Runs sqlgateway for a fixed time under a mixed load and prints its figures:
//   - SESSIONS well-behaved sessions, each a loop of small selects (each ended by a rollback),
//     inserts that are committed,
//     inserts that are rolled back, and inserts whose client then vanishes mid-transaction;
//   - at the same time, from other loopback addresses, a flood of probes that never connect,
//     sessions that send garbage lines, and sessions that ask for a huge answer and never read
//     it;
//   - and, each when asked for, more hostile clients: deep statements (a chain of tens of
//     thousands of common table expressions and deeply nested parentheses, each under the
//     longest statement the gateway takes), huge values (a 100 MB random blob, a 100 MB blob of
//     zeros, a 100 MB text; on PostgreSQL what it has of each), and silent connections (to
//     session ports, never sending credentials, or sending only a blank line now and then);
// then checks that every committed row is there and no rolled-back or abandoned row is, and
// prints statements per second, the 50th and 99th percentile latency of one request and its
// answer (with the first refused write's answer and its wait, if any), and the gateway's peak
// resident memory. With hostile clients it first runs the well-behaved sessions alone on a
// gateway of their own, for as long, and prints the two rounds' figures side by side with the
// change, so that one sees whether the hostile clients cost the good ones more than 10 %.
// Ends with status 1 when the check fails, when nothing ran, when a session that stopped
// reading was not closed, when the gateway does not end cleanly on SIGTERM, or when the
// gateway is gone during a round (its end, with the signal that ended it, is printed and the
// round stops there).
//
// Usage: gateway_soak [--seconds S] [--sessions N] [--postgres] [--no-hostile] [--keep-log FILE]
//                     [--login-flood GUESSERS] [--gateway PROGRAM] [--deep] [--huge] [--silent]
//                     [--no-baseline] [--rounds R]
//   --postgres runs the same load against a private PostgreSQL server instead of SQLite;
//   --no-hostile leaves out the probes, garbage and stalled readers (with no other hostile
//   kind, the well-behaved sessions run alone, once); --keep-log copies the gateway's log (that
//   of the round with the hostile clients);
//   --login-flood adds password guessers (from four addresses) on a source with a users table
//   and one client logging in rightly from another address, and prints its login time;
//   --gateway runs another sqlgateway program (another build, for a comparison);
//   --deep, --huge and --silent add the deep statements, the huge values and the silent
//   connections; --no-baseline skips the round of the well-behaved sessions alone; --rounds
//   runs R pairs of rounds (alone, then with the hostile clients) and compares their medians,
//   since one round's figures on a shared machine vary by more than the 10 % looked for.

#include <fmt/format.h>
#include <fmt/printf.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/integer_text.h"
#include "base/temporary_folder.h"
#include "bench/support/child_usage.h"
#include "gateway/auth/password_hash.h"
#include "gateway/tests/line_client.h"
#include "testing/child_process.h"
#include "testing/postgres_cluster.h"

namespace {

using gateway::testing_support::Answer;
using gateway::testing_support::LineClient;
using Clock = std::chrono::steady_clock;

// The longest request line the soak's gateway takes (its default); the deep statements are
// made to fit under it, so that they reach the database rather than the gateway's own limit.
constexpr std::size_t kMaxStatementBytes = std::size_t{1} << 20;
// The fewest common table expressions of the deep chain.
constexpr std::size_t kMinChainLength = 26000;
// The size of each huge value, in bytes (or characters).
constexpr std::size_t kHugeValueBytes = 100'000'000;
// How many silent connections, and how many that send a blank line now and then, are held open
// at once.
constexpr int kSilentConnections = 8;
constexpr std::chrono::milliseconds kBlankLineEvery{1000};

struct Options {
    double seconds = 10;
    int sessions = 32;
    bool postgres = false;
    // The probes, garbage sessions and stalled readers.
    bool hostile = true;
    // Where to keep the gateway's log; empty: dropped with the temporary folder.
    std::string keepLog;
    // Password guessers on a data source with a users table, and one client logging in
    // rightly again and again, whose login time is measured.
    int guessers = 0;
    // The gateway program to run, another build of it for a comparison.
    std::string program = SQLGATEWAY_PROGRAM;
    bool deep = false;
    bool huge = false;
    bool silent = false;
    // A first round of the well-behaved sessions alone, to compare with.
    bool baseline = true;
    // Pairs of rounds, alone and with the hostile clients, whose medians are compared.
    int rounds = 1;

    bool anyHostile() const { return hostile || deep || huge || silent || guessers > 0; }
};

// What one well-behaved worker saw.
struct WorkerResult {
    std::vector<std::uint32_t> latenciesUs;
    std::uint64_t errors = 0;
    std::uint64_t writeConflicts = 0;
    // What the gateway answered the first of them, to tell a lock waited for too long from a
    // stale snapshot.
    std::string firstConflict;
    std::uint64_t busyRetries = 0;
    // Sequence numbers of this worker's rows, by their fate.
    std::vector<int> committed;
    std::vector<int> rolledBack;
    std::vector<int> abandoned;
    // Rows whose commit answer never came: either state is right.
    std::vector<int> uncertain;
};

using Counter = std::atomic<std::uint64_t>;

// One run of the gateway under a load: where it listens, until when the clients go on, whether
// it is gone (ended before it was asked to), and what the hostile clients counted.
struct Round {
    std::uint16_t port = 0;
    Clock::time_point deadline;
    std::atomic<bool> gone = false;

    // Whether the clients go on: the time is not up and the gateway is still there.
    bool active() const { return !gone && Clock::now() < deadline; }

    Counter probesSent = 0;
    Counter probesBusy = 0;
    Counter garbageSessions = 0;
    Counter garbageLines = 0;
    Counter stalledReaders = 0;
    Counter stalledReadersClosed = 0;
    // Deep statements sent, answered with rows, refused with an error answer, and left without
    // an answer (the connection ended or went silent).
    Counter deepSent = 0;
    Counter deepAnswered = 0;
    Counter deepRefused = 0;
    Counter deepUnanswered = 0;
    // Huge values asked for, answered whole (with their bytes), refused, and left unanswered.
    Counter hugeSent = 0;
    Counter hugeAnswered = 0;
    Counter hugeBytes = 0;
    // The largest answer: SQLite's printf answers NULL rather than a text over its length limit.
    Counter hugeLargest = 0;
    Counter hugeRefused = 0;
    Counter hugeUnanswered = 0;
    // Silent and blank-line connections opened and closed by the gateway, and the longest that
    // one of each kind was held open before the gateway closed it or the round ended.
    Counter silentOpened = 0;
    Counter silentClosed = 0;
    Counter silentLongestMs = 0;
    Counter blankOpened = 0;
    Counter blankClosed = 0;
    Counter blankLongestMs = 0;
    Counter blankLines = 0;
    // The first error answer of each kind of hostile statement, to show what the gateway said.
    std::mutex firstMutex;
    std::string firstDeepRefusal;
    std::string firstHugeRefusal;

    void keepFirst(std::string& first, const std::vector<std::string>& lines) {
        const std::lock_guard lock(firstMutex);
        for (std::size_t i = 0; first.empty() && i < lines.size() && i < 3; ++i) {
            first += (i == 0 ? "" : " | ") + lines[i].substr(0, 200);
        }
    }
};

void raiseTo(Counter& counter, std::uint64_t value) {
    std::uint64_t seen = counter.load();
    while (seen < value && !counter.compare_exchange_weak(seen, value)) {
    }
}

bool isError(const Answer& answer) {
    return !answer.complete || answer.body.empty() || answer.body[0].rfind("ERROR", 0) == 0;
}

// A session to the soak data source from address; nullopt when the gateway stays busy until
// the round ends.
std::optional<LineClient> openSession(const Round& round, const std::string& address,
                                      std::uint64_t* busy) {
    while (round.active()) {
        try {
            LineClient client = LineClient::open(round.port, address);
            const Answer answer = client.connect("soak/any@soak");
            if (!isError(answer)) {
                return client;
            }
        } catch (const std::runtime_error&) {
            // A busy probe; tried again shortly.
        }
        if (busy != nullptr) {
            ++*busy;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

void runWorker(int worker, Round& round, WorkerResult& result) {
    std::mt19937 random(static_cast<unsigned>(worker) * 7919u + 17u);
    std::uniform_int_distribution<int> choice(0, 99);
    std::optional<LineClient> client = openSession(round, "127.0.0.1", &result.busyRetries);
    int seq = 0;
    auto timed = [&](const std::vector<std::string>& lines) {
        const auto start = Clock::now();
        Answer answer = client->request(lines);
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        result.latenciesUs.push_back(static_cast<std::uint32_t>(took));
        return answer;
    };
    while (client && round.active()) {
        const int action = choice(random);
        if (action < 55) {
            const Answer answer =
                timed({"$tran1",
                       fmt::format("select count(*) from soak_rows where worker = {}", worker)});
            result.errors += isError(answer) || answer.body.size() != 3 ? 1 : 0;
            // A reading client ends its transaction too: on SQLite an open one would keep the
            // writers of every other session from committing.
            result.errors += isError(timed({"$roll"})) ? 1 : 0;
            continue;
        }
        const int row = ++seq;
        const char* state = action < 80 ? "c" : action < 95 ? "r" : "k";
        const Answer inserted =
            timed({"$tran2",
                   fmt::format("insert into soak_rows values ({}, {}, '{}')", worker, row, state)});
        if (isError(inserted)) {
            // SQLite refuses a write whose snapshot is older than another session's commit;
            // the transaction starts afresh.
            if (result.writeConflicts++ == 0) {
                for (const std::string& line : inserted.body) {
                    result.firstConflict += (result.firstConflict.empty() ? "" : " | ") + line;
                }
                result.firstConflict +=
                    fmt::format(" (after {} ms)", result.latenciesUs.back() / 1000);
            }
            timed({"$roll"});
            continue;
        }
        if (*state == 'k') {
            client->vanish();
            result.abandoned.push_back(row);
            client = openSession(round, "127.0.0.1", &result.busyRetries);
            continue;
        }
        const Answer ended = timed({*state == 'c' ? "$commit" : "$roll"});
        if (!ended.complete) {
            result.uncertain.push_back(row);
            ++result.errors;
            client = openSession(round, "127.0.0.1", &result.busyRetries);
            continue;
        }
        if (*state == 'c' && ended.body == std::vector<std::string>{"committed"}) {
            result.committed.push_back(row);
        } else if (*state == 'r' && ended.body == std::vector<std::string>{"rolled back"}) {
            result.rolledBack.push_back(row);
        } else {
            result.uncertain.push_back(row);
            ++result.errors;
        }
    }
}

// Probes from another address that never come to their session port.
void floodProbes(Round& round) {
    while (round.active()) {
        std::string line;
        ++round.probesSent;
        if (!LineClient::probe(round.port, &line, "127.0.0.2") && line.rfind("busy", 0) == 0) {
            ++round.probesBusy;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Sessions that send lines no request begins with: stray text, control bytes, long lines.
void sendGarbage(Round& round) {
    std::mt19937 random(4242);
    std::uniform_int_distribution<int> byte(1, 255);
    while (round.active()) {
        std::optional<LineClient> client = openSession(round, "127.0.0.3", nullptr);
        if (!client) {
            return;
        }
        ++round.garbageSessions;
        for (int i = 0; i < 500 && round.active(); ++i) {
            std::string line = i % 3 == 0 ? std::string("x") : std::string();
            const int length = i % 50 == 0 ? 4000 : 40;
            for (int k = 0; k < length && i % 3 != 0; ++k) {
                const char c = static_cast<char>(byte(random));
                line.push_back(c == '\n' || c == '\r' || c == '$' ? '.' : c);
            }
            client->sendLine(line);
            ++round.garbageLines;
        }
        client->sendLine("$dis");
    }
}

// Sessions that ask for an answer without end and never read it: each waits until the gateway
// closes its connection (or gives up after a while).
void stallReading(Round& round) {
    while (round.active()) {
        std::string line;
        const std::optional<std::uint16_t> sessionPort =
            LineClient::probe(round.port, &line, "127.0.0.4");
        if (!sessionPort) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        const base::TcpSocket session = LineClient::connectTo(*sessionPort, "127.0.0.4");
        const std::string request =
            "$ncon\r\nsoak/any@soak\r\n$tran1\r\n"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
            "SELECT i, 'a text to fill the socket buffers' FROM n\r\n";
        if (!session.valid() ||
            ::send(session.fd(), request.data(), request.size(), MSG_NOSIGNAL) < 0) {
            continue;
        }
        ++round.stalledReaders;
        // The end of the gateway's side shows even while its unread answer is still queued.
        pollfd entry{session.fd(), POLLRDHUP, 0};
        if (::poll(&entry, 1, 20000) > 0 && (entry.revents & (POLLRDHUP | POLLHUP)) != 0) {
            ++round.stalledReadersClosed;
        }
    }
}

// A chain of common table expressions, each selecting from the one before, as long as fits
// under limit bytes: "with c0 as (select 1 x), c1 as (select x from c0), ... select x from cN".
std::string cteChain(std::size_t limit) {
    std::string sql = "with c0 as (select 1 x)";
    std::size_t last = 0;
    for (;;) {
        const std::string next = fmt::format(", c{} as (select x from c{})", last + 1, last);
        if (sql.size() + next.size() + fmt::format(" select x from c{}", last + 1).size() > limit) {
            break;
        }
        sql += next;
        ++last;
    }
    sql += fmt::format(" select x from c{}", last);
    if (last + 1 < kMinChainLength) {
        throw std::runtime_error(
            fmt::format("only {} common table expressions fit in {} bytes", last + 1, limit));
    }
    return sql;
}

// "select ((((...1...))))" nested as deep as fits under limit bytes.
std::string nestedParentheses(std::size_t limit) {
    const std::size_t depth = (limit - 16) / 2;
    return "select " + std::string(depth, '(') + "1" + std::string(depth, ')');
}

// Sessions that send deep statements one after the other, parentheses first; each is one
// request line under the gateway's limit.
void sendDeep(Round& round) {
    const std::string statements[] = {nestedParentheses(kMaxStatementBytes - 64),
                                      cteChain(kMaxStatementBytes - 64)};
    std::size_t next = 0;
    while (round.active()) {
        std::optional<LineClient> client = openSession(round, "127.0.0.6", nullptr);
        if (!client) {
            return;
        }
        for (int i = 0; i < 20 && round.active(); ++i) {
            const Answer answer = client->request({"$tran1", statements[next++ % 2]});
            ++round.deepSent;
            if (!answer.complete) {
                ++round.deepUnanswered;
                break;
            }
            if (isError(answer)) {
                ++round.deepRefused;
                round.keepFirst(round.firstDeepRefusal, answer.body);
            } else {
                ++round.deepAnswered;
            }
            client->request({"$roll"});
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        client->sendLine("$dis");
    }
}

// One answer read off a socket without keeping it: the first bytes of its first lines and of
// its last line (a streamed answer's error comes after its heading, or in place of the rest of
// a value), and the count of all its bytes. complete is false when the connection ended or stayed
// silent for limit first.
struct SkimmedAnswer {
    std::vector<std::string> heads;
    std::string lastHead;
    std::uint64_t bytes = 0;
    bool complete = false;

    // The first line that is an error, without the count line; empty when there is none.
    std::string error() const {
        for (std::size_t i = 1; i < heads.size(); ++i) {
            if (heads[i].rfind("ERROR", 0) == 0) {
                return heads[i];
            }
        }
        return lastHead.rfind("ERROR", 0) == 0 ? lastHead : std::string();
    }
};

SkimmedAnswer skimAnswer(int fd, std::chrono::milliseconds limit) {
    SkimmedAnswer answer;
    std::string head;
    std::size_t length = 0;
    std::vector<char> block(1 << 20);
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0) {
            return answer;
        }
        const ssize_t got = ::recv(fd, block.data(), block.size(), 0);
        if (got <= 0) {
            return answer;
        }
        answer.bytes += static_cast<std::uint64_t>(got);
        for (ssize_t i = 0; i < got; ++i) {
            const char c = block[static_cast<std::size_t>(i)];
            if (c != '\n') {
                if (head.size() < 200) {
                    head.push_back(c);
                }
                ++length;
                continue;
            }
            if (!head.empty() && head.back() == '\r') {
                head.pop_back();
                --length;
            }
            if (length == head.size() && head == "$ENDLINE$") {
                answer.complete = true;
                return answer;
            }
            if (answer.heads.size() < 4) {
                answer.heads.push_back(head);
            }
            answer.lastHead = head;
            head.clear();
            length = 0;
        }
    }
}

// The statements of the huge values: SQLite's random and zero blobs and a long text, or what
// PostgreSQL has of each (a bytea of zeros, a long text, a text of hashes, which do not repeat).
std::vector<std::string> hugeValueStatements(bool postgres) {
    if (postgres) {
        return {fmt::format("select decode(repeat('00', {}), 'hex')", kHugeValueBytes),
                fmt::format("select repeat('x', {})", kHugeValueBytes),
                fmt::format("select string_agg(md5(i::text), '') from generate_series(1, {}) i",
                            kHugeValueBytes / 32)};
    }
    return {fmt::format("select randomblob({})", kHugeValueBytes),
            fmt::format("select zeroblob({})", kHugeValueBytes),
            fmt::format("select printf('%.*c', {}, 'x')", kHugeValueBytes)};
}

// Sessions that ask for huge values, read each answer whole and drop it.
void askHugeValues(Round& round, bool postgres) {
    const std::vector<std::string> statements = hugeValueStatements(postgres);
    std::size_t next = 0;
    while (round.active()) {
        std::string line;
        const std::optional<std::uint16_t> sessionPort =
            LineClient::probe(round.port, &line, "127.0.0.7");
        if (!sessionPort) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        const base::TcpSocket session = LineClient::connectTo(*sessionPort, "127.0.0.7");
        const auto send = [&](const std::string& text) {
            return ::send(session.fd(), text.data(), text.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(text.size());
        };
        if (!session.valid() || !send("$ncon\r\nsoak/any@soak\r\n") ||
            !skimAnswer(session.fd(), LineClient::kWaitLimit).complete) {
            continue;
        }
        for (int i = 0; i < 10 && round.active(); ++i) {
            ++round.hugeSent;
            if (!send("$tran1\r\n" + statements[next++ % statements.size()] + "\r\n")) {
                ++round.hugeUnanswered;
                break;
            }
            const SkimmedAnswer answer = skimAnswer(session.fd(), std::chrono::seconds(30));
            if (!answer.complete) {
                ++round.hugeUnanswered;
                break;
            }
            if (const std::string error = answer.error(); !error.empty()) {
                ++round.hugeRefused;
                round.keepFirst(round.firstHugeRefusal, {error});
            } else {
                ++round.hugeAnswered;
                round.hugeBytes += answer.bytes;
                raiseTo(round.hugeLargest, answer.bytes);
            }
            if (!send("$roll\r\n") || !skimAnswer(session.fd(), LineClient::kWaitLimit).complete) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        send("$dis\r\n");
    }
}

// Connections to session ports that never send their credentials; with blankLines, ones that
// send nothing but an empty line every kBlankLineEvery. Each is opened again once the gateway
// closes it.
void holdSilent(Round& round, bool blankLines) {
    const char* address = blankLines ? "127.0.0.9" : "127.0.0.8";
    Counter& opened = blankLines ? round.blankOpened : round.silentOpened;
    Counter& closed = blankLines ? round.blankClosed : round.silentClosed;
    Counter& longest = blankLines ? round.blankLongestMs : round.silentLongestMs;
    while (round.active()) {
        std::string line;
        const std::optional<std::uint16_t> sessionPort =
            LineClient::probe(round.port, &line, address);
        if (!sessionPort) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        const base::TcpSocket session = LineClient::connectTo(*sessionPort, address);
        if (!session.valid()) {
            continue;
        }
        ++opened;
        const auto since = Clock::now();
        auto lastBlank = since;
        bool ended = false;
        while (!ended && round.active()) {
            pollfd entry{session.fd(), POLLIN | POLLRDHUP, 0};
            if (::poll(&entry, 1, 100) > 0) {
                // What the gateway says before it closes (an error line) is read and dropped.
                char block[4096];
                ended = (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 ||
                        ::recv(session.fd(), block, sizeof block, 0) <= 0;
            }
            if (!ended && blankLines && Clock::now() - lastBlank >= kBlankLineEvery) {
                ended = ::send(session.fd(), "\r\n", 2, MSG_NOSIGNAL) != 2;
                ++round.blankLines;
                lastBlank = Clock::now();
            }
        }
        closed += ended ? 1 : 0;
        raiseTo(longest,
                static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since)
                        .count()));
    }
}

std::atomic<std::uint64_t> guessesAnswered = 0;
std::mutex goodLoginsMutex;
std::vector<std::uint32_t> goodLoginsUs;

// A login of alice on the guarded source from address; true when it got in.
bool loginOnce(std::uint16_t port, const std::string& address, const std::string& password) {
    try {
        LineClient client = LineClient::open(port, address);
        const Answer answer = client.connect("alice/" + password + "@guarded");
        client.sendLine("$dis");
        return !isError(answer);
    } catch (const std::runtime_error&) {
        return false;
    }
}

// Wrong passwords, one session after the other, from one of four addresses.
void guessPasswords(int guesser, Round& round) {
    const std::string address = fmt::format("127.0.1.{}", 1 + guesser % 4);
    for (int attempt = 0; round.active(); ++attempt) {
        loginOnce(round.port, address, fmt::format("guess-{}-{}", guesser, attempt));
        ++guessesAnswered;
    }
}

// The right password, again and again, from an address that does not guess.
void logInRightly(Round& round) {
    while (round.active()) {
        const auto start = Clock::now();
        if (loginOnce(round.port, "127.0.0.5", "Right-Pw-17")) {
            const auto took =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
            const std::lock_guard lock(goodLoginsMutex);
            goodLoginsUs.push_back(static_cast<std::uint32_t>(took.count()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Whether the process pid has ended (is a zombie or is no more), from /proc.
bool processEnded(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return true;
    }
    // The state follows the name in parentheses, which may itself hold spaces.
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
           text[close + 2] == 'X';
}

// Watches the gateway while the round runs: its peak resident memory (kept here, since a gone
// gateway's can no longer be read) and the moment it is gone, which ends the round at once.
void watchGateway(Round& round, int pid, const std::atomic<bool>& roundOver, Counter& peakKib,
                  double& goneAfter, Clock::time_point start) {
    while (!roundOver) {
        const long kib = bench::peakKib(pid);
        if (kib > 0) {
            raiseTo(peakKib, static_cast<std::uint64_t>(kib));
        }
        if (processEnded(pid)) {
            goneAfter = std::chrono::duration<double>(Clock::now() - start).count();
            round.gone = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::size_t countInFile(const std::filesystem::path& file, const std::string& part) {
    std::ifstream in(file);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        count += line.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

// The last count lines of file.
std::vector<std::string> lastLines(const std::filesystem::path& file, std::size_t count) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line.substr(0, 300));
        if (lines.size() > count) {
            lines.erase(lines.begin());
        }
    }
    return lines;
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            options.seconds = std::strtod(argv[++i], nullptr);
        } else if (arg == "--sessions" && i + 1 < argc) {
            options.sessions = base::parseInt32(argv[++i]).value_or(0);
        } else if (arg == "--postgres") {
            options.postgres = true;
        } else if (arg == "--no-hostile") {
            options.hostile = false;
        } else if (arg == "--keep-log" && i + 1 < argc) {
            options.keepLog = argv[++i];
        } else if (arg == "--login-flood" && i + 1 < argc) {
            options.guessers = base::parseInt32(argv[++i]).value_or(-1);
        } else if (arg == "--gateway" && i + 1 < argc) {
            options.program = argv[++i];
        } else if (arg == "--deep") {
            options.deep = true;
        } else if (arg == "--huge") {
            options.huge = true;
        } else if (arg == "--silent") {
            options.silent = true;
        } else if (arg == "--no-baseline") {
            options.baseline = false;
        } else if (arg == "--rounds" && i + 1 < argc) {
            options.rounds = base::parseInt32(argv[++i]).value_or(0);
        } else {
            throw std::runtime_error(
                "usage: gateway_soak [--seconds S] [--sessions N] [--postgres] [--no-hostile] "
                "[--keep-log FILE] [--login-flood GUESSERS] [--gateway PROGRAM] [--deep] "
                "[--huge] [--silent] [--no-baseline] [--rounds R]");
        }
    }
    if (options.seconds <= 0 || options.sessions <= 0 || options.guessers < 0 ||
        options.rounds <= 0) {
        throw std::runtime_error("--seconds, --sessions and --rounds must be positive");
    }
    return options;
}

// The figures of the well-behaved sessions in one round, for the comparison.
struct Figures {
    double statementsPerSecond = 0;
    double p99Ms = 0;
    double peakMb = 0;
    bool gone = false;
    // How long into the round the gateway was gone.
    double goneAfter = 0;
    bool passed = false;
};

// One round on a gateway of its own; with hostile false, the well-behaved sessions alone.
Figures runRound(const Options& options, bool hostile) {
    const base::TemporaryFolder folder("gateway-soak");
    std::unique_ptr<testsupport::PostgresCluster> cluster;
    std::string source = fmt::format("{{ sqlite = \"{}\" }}", (folder / "soak.db").string());
    if (options.postgres) {
        cluster = std::make_unique<testsupport::PostgresCluster>();
        source = fmt::format("{{ connection = \"{}\" }}",
                             cluster->connectionString("UseDeclareFetch=1;Fetch=1000"));
    }
    const int guessers = hostile ? options.guessers : 0;
    // The login figures are those of this round alone.
    guessesAnswered = 0;
    goodLoginsUs.clear();
    constexpr std::chrono::seconds kIdle{2};
    const std::filesystem::path config = folder / "gateway.toml";
    std::ofstream(config) << "port = 0\nencoding = \"UTF-8\"\n"
                          << "data_dir = \"" << (folder / "data").string() << "\"\n"
                          << "max_sessions = "
                          << options.sessions + guessers + 32 +
                                 (hostile && options.silent ? 2 * kSilentConnections : 0)
                          << "\n"
                          << "idle_timeout_s = " << kIdle.count()
                          << "\n"
                          // Short enough that connections sending blank lines instead of
                          // credentials are seen closed within a round.
                          << "login_timeout_s = 5\n"
                          << "accept_timeout_ms = 2000\n"
                          << "max_statement_bytes = " << kMaxStatementBytes << "\n"
                          << "[sources]\nsoak = " << source << "\n"
                          << "[sources.guarded]\nsqlite = \"" << (folder / "guarded.db").string()
                          << "\"\n[sources.guarded.users]\nalice = \""
                          << gateway::PasswordHash::make("Right-Pw-17") << "\"\n";
    const std::filesystem::path log = folder / "gateway.log";
    testsupport::ChildProcess gatewayProcess(options.program, {"--config", config.string()}, {},
                                             log);
    const std::optional<std::string> portLine = gatewayProcess.readLine(std::chrono::seconds(20));
    const std::optional<std::int32_t> portNumber =
        portLine ? base::parseInt32(*portLine) : std::nullopt;
    if (!portNumber) {
        throw std::runtime_error("the gateway did not start; its log is " + log.string());
    }
    Round round;
    round.port = static_cast<std::uint16_t>(*portNumber);
    round.deadline = Clock::now() + std::chrono::seconds(10);
    {
        std::optional<LineClient> setup = openSession(round, "127.0.0.1", nullptr);
        if (!setup ||
            isError(setup->request({"$tran2",
                                    "create table soak_rows (worker integer, seq "
                                    "integer, state text, primary key (worker, seq))"})) ||
            isError(setup->request({"$commit"}))) {
            throw std::runtime_error("cannot create the table");
        }
        setup->request({"$dis"});
    }

    const auto start = Clock::now();
    round.deadline = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(options.seconds));
    std::atomic<bool> roundOver = false;
    Counter peakKib = 0;
    double goneAfter = 0;
    std::thread watcher(watchGateway, std::ref(round), gatewayProcess.pid(), std::cref(roundOver),
                        std::ref(peakKib), std::ref(goneAfter), start);
    std::vector<WorkerResult> results(static_cast<std::size_t>(options.sessions));
    std::vector<std::thread> threads;
    threads.reserve(results.size() + static_cast<std::size_t>(guessers) + 8 +
                    2 * kSilentConnections);
    double elapsed = 0;
    for (int worker = 0; worker < options.sessions; ++worker) {
        threads.emplace_back(runWorker, worker, std::ref(round),
                             std::ref(results[static_cast<std::size_t>(worker)]));
    }
    if (hostile && options.hostile) {
        threads.emplace_back(floodProbes, std::ref(round));
        threads.emplace_back(sendGarbage, std::ref(round));
        threads.emplace_back(stallReading, std::ref(round));
    }
    if (hostile && options.deep) {
        threads.emplace_back(sendDeep, std::ref(round));
    }
    if (hostile && options.huge) {
        threads.emplace_back(askHugeValues, std::ref(round), options.postgres);
    }
    for (int i = 0; hostile && options.silent && i < 2 * kSilentConnections; ++i) {
        threads.emplace_back(holdSilent, std::ref(round), i % 2 == 1);
    }
    for (int guesser = 0; guesser < guessers; ++guesser) {
        threads.emplace_back(guessPasswords, guesser, std::ref(round));
    }
    if (guessers > 0) {
        threads.emplace_back(logInRightly, std::ref(round));
    }
    // The figures cover the well-behaved sessions' time; a stalled reader may still be waiting
    // for the gateway to close it.
    for (std::size_t index = 0; index < threads.size(); ++index) {
        threads[index].join();
        if (index + 1 == results.size()) {
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        }
    }

    // What the database holds once every worker is done (nothing to ask a gone gateway).
    std::set<std::pair<int, int>> present;
    bool listed = false;
    if (!round.gone) {
        Round check;
        check.port = round.port;
        check.deadline = Clock::now() + std::chrono::seconds(10);
        std::optional<LineClient> client = openSession(check, "127.0.0.1", nullptr);
        if (client) {
            const Answer rows = client->request({"$tran1", "select worker, seq from soak_rows"});
            listed = rows.complete && rows.body.size() >= 2 && rows.body[1] == "2";
            for (std::size_t i = 2; listed && i + 1 < rows.body.size(); i += 2) {
                present.emplace(base::parseInt32(rows.body[i]).value_or(-1),
                                base::parseInt32(rows.body[i + 1]).value_or(-1));
            }
            client->request({"$dis"});
        }
    }
    roundOver = true;
    watcher.join();
    const long lastKib = bench::peakKib(gatewayProcess.pid());
    if (lastKib > 0) {
        raiseTo(peakKib, static_cast<std::uint64_t>(lastKib));
    }
    const double peakMb = static_cast<double>(peakKib.load()) / 1024.0;
    const bool gone = round.gone;
    if (!gone) {
        gatewayProcess.sendSignal(SIGTERM);
    }
    const testsupport::ChildProcess::Result ended = gatewayProcess.finish(std::chrono::seconds(30));

    std::vector<std::uint32_t> latencies;
    std::uint64_t errors = 0;
    std::uint64_t conflicts = 0;
    std::uint64_t busy = 0;
    std::string firstConflict;
    std::size_t committed = 0;
    std::size_t rolledBack = 0;
    std::size_t abandoned = 0;
    std::size_t missing = 0;
    std::size_t visible = 0;
    for (int worker = 0; worker < options.sessions; ++worker) {
        const WorkerResult& result = results[static_cast<std::size_t>(worker)];
        latencies.insert(latencies.end(), result.latenciesUs.begin(), result.latenciesUs.end());
        errors += result.errors;
        conflicts += result.writeConflicts;
        if (firstConflict.empty()) {
            firstConflict = result.firstConflict;
        }
        busy += result.busyRetries;
        committed += result.committed.size();
        rolledBack += result.rolledBack.size();
        abandoned += result.abandoned.size();
        for (const int seq : result.committed) {
            missing += present.count({worker, seq}) == 0 ? 1 : 0;
        }
        for (const std::vector<int>* fate : {&result.rolledBack, &result.abandoned}) {
            for (const int seq : *fate) {
                visible += present.count({worker, seq});
            }
        }
    }
    auto percentile = [&](double p) {
        if (latencies.empty()) {
            return 0.0;
        }
        const auto index = static_cast<std::size_t>(p * static_cast<double>(latencies.size() - 1));
        std::nth_element(latencies.begin(), latencies.begin() + static_cast<std::ptrdiff_t>(index),
                         latencies.end());
        return latencies[index] / 1000.0;
    };
    const double p50 = percentile(0.50);
    const double p99 = percentile(0.99);
    if (hostile && !options.keepLog.empty()) {
        std::filesystem::copy_file(log, options.keepLog,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    const std::size_t closedForNotReading =
        countInFile(log, "connection lost: the client stopped reading the answer");
    const bool stallsEnded = round.stalledReadersClosed == round.stalledReaders;

    std::printf("gateway_soak: %s, %d sessions, %.1f s, %s\n",
                options.postgres ? "PostgreSQL" : "SQLite", options.sessions, elapsed,
                hostile ? "with the hostile clients" : "the well-behaved sessions alone");
    std::printf(
        "statements: %zu (%.0f/s), latency p50 %.2f ms, p99 %.2f ms, errors %llu, "
        "write conflicts %llu, busy retries %llu\n",
        latencies.size(), static_cast<double>(latencies.size()) / elapsed, p50, p99,
        static_cast<unsigned long long>(errors), static_cast<unsigned long long>(conflicts),
        static_cast<unsigned long long>(busy));
    if (!firstConflict.empty()) {
        std::printf("first write conflict: %s\n", firstConflict.c_str());
    }
    std::printf(
        "transactions: %zu committed, %zu rolled back, %zu abandoned by a vanished client\n",
        committed, rolledBack, abandoned);
    const auto count = [](const Counter& counter) {
        return static_cast<unsigned long long>(counter.load());
    };
    if (hostile && options.hostile) {
        std::printf(
            "hostile: %llu probes (%llu refused busy), %llu garbage sessions (%llu lines), "
            "%llu stalled readers (%llu closed by the gateway, %zu logged as not reading)\n",
            count(round.probesSent), count(round.probesBusy), count(round.garbageSessions),
            count(round.garbageLines), count(round.stalledReaders),
            count(round.stalledReadersClosed), closedForNotReading);
    }
    if (hostile && options.deep) {
        std::printf(
            "deep statements: %llu sent, %llu answered with rows, %llu refused, %llu left "
            "without an answer%s%s\n",
            count(round.deepSent), count(round.deepAnswered), count(round.deepRefused),
            count(round.deepUnanswered), round.firstDeepRefusal.empty() ? "" : "; first refusal: ",
            round.firstDeepRefusal.c_str());
    }
    if (hostile && options.huge) {
        std::printf(
            "huge values: %llu asked, %llu answered (%.1f MB read, the largest %.1f MB), %llu "
            "refused, %llu left "
            "without an answer%s%s\n",
            count(round.hugeSent), count(round.hugeAnswered),
            static_cast<double>(round.hugeBytes.load()) / 1e6,
            static_cast<double>(round.hugeLargest.load()) / 1e6, count(round.hugeRefused),
            count(round.hugeUnanswered), round.firstHugeRefusal.empty() ? "" : "; first refusal: ",
            round.firstHugeRefusal.c_str());
    }
    if (hostile && options.silent) {
        std::printf(
            "silent connections: %llu opened, %llu closed by the gateway, longest held %.1f s; "
            "blank-line connections: %llu opened (%llu blank lines), %llu closed by the gateway, "
            "longest held %.1f s\n",
            count(round.silentOpened), count(round.silentClosed),
            static_cast<double>(round.silentLongestMs.load()) / 1000.0, count(round.blankOpened),
            count(round.blankLines), count(round.blankClosed),
            static_cast<double>(round.blankLongestMs.load()) / 1000.0);
    }
    if (guessers > 0) {
        std::sort(goodLoginsUs.begin(), goodLoginsUs.end());
        const double goodP50 =
            goodLoginsUs.empty() ? 0 : goodLoginsUs[goodLoginsUs.size() / 2] / 1000.0;
        const double goodMax = goodLoginsUs.empty() ? 0 : goodLoginsUs.back() / 1000.0;
        const std::size_t checked = countInFile(log, "refused: user name or password");
        std::printf(
            "logins: %d guessers, %.1f refused guesses/s, %.1f/s of them checked; %zu "
            "good logins, p50 %.1f ms, max %.1f ms\n",
            guessers, static_cast<double>(guessesAnswered.load()) / elapsed,
            static_cast<double>(checked) / elapsed, goodLoginsUs.size(), goodP50, goodMax);
    }
    if (gone) {
        const std::string how =
            ended.signal != 0
                ? fmt::format("killed by signal {} ({})", ended.signal, ::strsignal(ended.signal))
                : fmt::format("exit status {}", ended.status);
        std::printf("GATEWAY GONE: %s, %.1f s into the round; the round stopped there\n",
                    how.c_str(), goneAfter);
        for (const std::string& line : lastLines(log, 3)) {
            std::printf("  gateway log: %s\n", line.c_str());
        }
        std::printf("gateway: peak RSS %.1f MB (last seen), log %.1f KB\n", peakMb,
                    static_cast<double>(std::filesystem::file_size(log)) / 1024.0);
        std::printf("check: not made, the gateway is gone\n\n");
        std::fflush(stdout);
        return {
            static_cast<double>(latencies.size()) / elapsed, p99, peakMb, true, goneAfter, false};
    }
    std::printf("gateway: peak RSS %.1f MB, log %.1f KB, exit status %d\n", peakMb,
                static_cast<double>(std::filesystem::file_size(log)) / 1024.0, ended.status);
    const bool sound = listed && missing == 0 && visible == 0;
    std::printf(
        "check: %s (%zu rows listed, %zu committed missing, %zu rolled back or abandoned "
        "visible)\n\n",
        sound ? "every committed row there, no other" : "FAILED", present.size(), missing, visible);
    std::fflush(stdout);
    const bool passed = sound && stallsEnded && ended.status == 0 && !latencies.empty();
    return {static_cast<double>(latencies.size()) / elapsed, p99, peakMb, false, 0, passed};
}

double medianOf(const std::vector<Figures>& rounds, double Figures::*figure) {
    std::vector<double> values;
    for (const Figures& round : rounds) {
        values.push_back(round.*figure);
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The rounds side by side: the well-behaved sessions' figures alone and with the hostile
// clients (the medians of the rounds), and the change from one to the other. A gateway gone in
// a round with the hostile clients leaves that column without figures: what the good sessions
// saw of a dead gateway is no figure of its service.
void compare(const std::vector<Figures>& alone, const std::vector<Figures>& withHostile) {
    const auto gone = std::find_if(withHostile.begin(), withHostile.end(),
                                   [](const Figures& round) { return round.gone; });
    const auto change = [](double before, double after) {
        return before > 0 ? (after - before) / before * 100.0 : 0.0;
    };
    if (alone.size() > 1 || withHostile.size() > 1) {
        std::printf("medians of %zu rounds alone and %zu with the hostile clients:\n", alone.size(),
                    withHostile.size());
    }
    std::printf("%-24s %14s %18s %10s\n", "well-behaved sessions", "alone", "with hostile",
                "change");
    struct Row {
        const char* name;
        double Figures::*figure;
        const char* format;
        bool higherIsBetter;
    };
    const Row rows[] = {{"statements/s", &Figures::statementsPerSecond, "%.0f", true},
                        {"p99 latency (ms)", &Figures::p99Ms, "%.2f", false},
                        {"gateway peak RSS (MB)", &Figures::peakMb, "%.1f", false}};
    std::string verdict;
    for (const Row& row : rows) {
        const double before = medianOf(alone, row.figure);
        const std::string beforeText = fmt::sprintf(row.format, before);
        if (gone != withHostile.end()) {
            std::printf("%-24s %14s %18s\n", row.name, beforeText.c_str(), "gateway gone");
            continue;
        }
        const double after = medianOf(withHostile, row.figure);
        const double percent = change(before, after);
        std::printf("%-24s %14s %18s %+9.1f %%\n", row.name, beforeText.c_str(),
                    fmt::sprintf(row.format, after).c_str(), percent);
        verdict += fmt::format("{}{} {}", verdict.empty() ? "" : ", ", row.name,
                               (row.higherIsBetter ? -percent : percent) <= 10.0 ? "yes" : "no");
    }
    if (gone != withHostile.end()) {
        std::printf(
            "within 10 %%: no, the gateway was gone %.1f s into a round with the hostile "
            "clients\n",
            gone->goneAfter);
    } else {
        std::printf("within 10 %%: %s\n", verdict.c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const Options options = parse(argc, argv);
        if (!options.anyHostile()) {
            return runRound(options, false).passed ? 0 : 1;
        }
        std::vector<Figures> alone;
        std::vector<Figures> withHostile;
        bool passed = true;
        for (int round = 0; round < options.rounds; ++round) {
            if (options.baseline) {
                alone.push_back(runRound(options, false));
                passed = passed && alone.back().passed;
            }
            withHostile.push_back(runRound(options, true));
            passed = passed && withHostile.back().passed;
            if (withHostile.back().gone) {
                // Another round would only see it go again.
                break;
            }
        }
        if (!alone.empty()) {
            compare(alone, withHostile);
        }
        return passed ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gateway_soak: %s\n", error.what());
        return 1;
    }
}
