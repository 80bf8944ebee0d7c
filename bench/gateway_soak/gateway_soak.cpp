// Runs sqlgateway for a fixed time under a mixed load and prints its figures:
//   - SESSIONS well-behaved sessions, each a loop of small selects (each ended by a rollback),
//     inserts that are committed,
//     inserts that are rolled back, and inserts whose client then vanishes mid-transaction;
//   - at the same time, from other loopback addresses, a flood of probes that never connect,
//     sessions that send garbage lines, and sessions that ask for a huge answer and never read
//     it;
// then checks that every committed row is there and no rolled-back or abandoned row is, and
// prints statements per second, the 50th and 99th percentile latency of one request and its
// answer (with the first refused write's answer and its wait, if any), and the gateway's peak
// resident memory. Ends with status 1 when the check fails, when nothing ran, when a session
// that stopped reading was not closed, or when the gateway does not end cleanly on SIGTERM.
//
// Usage: gateway_soak [--seconds S] [--sessions N] [--postgres] [--no-hostile] [--keep-log FILE]
//                     [--login-flood GUESSERS] [--gateway PROGRAM]
//   --postgres runs the same load against a private PostgreSQL server instead of SQLite;
//   --no-hostile runs the well-behaved sessions alone; --keep-log copies the gateway's log;
//   --login-flood adds password guessers (from four addresses) on a source with a users table
//   and one client logging in rightly from another address, and prints its login time;
//   --gateway runs another sqlgateway program (another build, for a comparison).

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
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

struct Options {
    double seconds = 10;
    int sessions = 32;
    bool postgres = false;
    // Only the well-behaved sessions, for a figure to compare with.
    bool hostile = true;
    // Where to keep the gateway's log; empty: dropped with the temporary folder.
    std::string keepLog;
    // Password guessers on a data source with a users table, and one client logging in
    // rightly again and again, whose login time is measured.
    int guessers = 0;
    // The gateway program to run, another build of it for a comparison.
    std::string program = SQLGATEWAY_PROGRAM;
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

std::atomic<std::uint64_t> probesSent = 0;
std::atomic<std::uint64_t> probesBusy = 0;
std::atomic<std::uint64_t> garbageSessions = 0;
std::atomic<std::uint64_t> garbageLines = 0;
std::atomic<std::uint64_t> stalledReaders = 0;
std::atomic<std::uint64_t> stalledReadersClosed = 0;

bool isError(const Answer& answer) {
    return !answer.complete || answer.body.empty() || answer.body[0].rfind("ERROR", 0) == 0;
}

// A session to the soak data source from address; nullopt when the gateway stays busy until
// the deadline.
std::optional<LineClient> openSession(std::uint16_t port, const std::string& address,
                                      Clock::time_point deadline, std::uint64_t* busy) {
    while (Clock::now() < deadline) {
        try {
            LineClient client = LineClient::open(port, address);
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

void runWorker(int worker, std::uint16_t port, Clock::time_point deadline, WorkerResult& result) {
    std::mt19937 random(static_cast<unsigned>(worker) * 7919u + 17u);
    std::uniform_int_distribution<int> choice(0, 99);
    std::optional<LineClient> client =
        openSession(port, "127.0.0.1", deadline, &result.busyRetries);
    int seq = 0;
    auto timed = [&](const std::vector<std::string>& lines) {
        const auto start = Clock::now();
        Answer answer = client->request(lines);
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        result.latenciesUs.push_back(static_cast<std::uint32_t>(took));
        return answer;
    };
    while (client && Clock::now() < deadline) {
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
            client = openSession(port, "127.0.0.1", deadline, &result.busyRetries);
            continue;
        }
        const Answer ended = timed({*state == 'c' ? "$commit" : "$roll"});
        if (!ended.complete) {
            result.uncertain.push_back(row);
            ++result.errors;
            client = openSession(port, "127.0.0.1", deadline, &result.busyRetries);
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
void floodProbes(std::uint16_t port, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        std::string line;
        ++probesSent;
        if (!LineClient::probe(port, &line, "127.0.0.2") && line.rfind("busy", 0) == 0) {
            ++probesBusy;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Sessions that send lines no request begins with: stray text, control bytes, long lines.
void sendGarbage(std::uint16_t port, Clock::time_point deadline) {
    std::mt19937 random(4242);
    std::uniform_int_distribution<int> byte(1, 255);
    while (Clock::now() < deadline) {
        std::optional<LineClient> client = openSession(port, "127.0.0.3", deadline, nullptr);
        if (!client) {
            return;
        }
        ++garbageSessions;
        for (int i = 0; i < 500 && Clock::now() < deadline; ++i) {
            std::string line = i % 3 == 0 ? std::string("x") : std::string();
            const int length = i % 50 == 0 ? 4000 : 40;
            for (int k = 0; k < length && i % 3 != 0; ++k) {
                const char c = static_cast<char>(byte(random));
                line.push_back(c == '\n' || c == '\r' || c == '$' ? '.' : c);
            }
            client->sendLine(line);
            ++garbageLines;
        }
        client->sendLine("$dis");
    }
}

// Sessions that ask for an answer without end and never read it: each waits until the gateway
// closes its connection (or gives up after a while).
void stallReading(std::uint16_t port, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        std::string line;
        const std::optional<std::uint16_t> sessionPort =
            LineClient::probe(port, &line, "127.0.0.4");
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
        ++stalledReaders;
        // The end of the gateway's side shows even while its unread answer is still queued.
        pollfd entry{session.fd(), POLLRDHUP, 0};
        if (::poll(&entry, 1, 20000) > 0 && (entry.revents & (POLLRDHUP | POLLHUP)) != 0) {
            ++stalledReadersClosed;
        }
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
void guessPasswords(int guesser, std::uint16_t port, Clock::time_point deadline) {
    const std::string address = fmt::format("127.0.1.{}", 1 + guesser % 4);
    for (int attempt = 0; Clock::now() < deadline; ++attempt) {
        loginOnce(port, address, fmt::format("guess-{}-{}", guesser, attempt));
        ++guessesAnswered;
    }
}

// The right password, again and again, from an address that does not guess.
void logInRightly(std::uint16_t port, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        const auto start = Clock::now();
        if (loginOnce(port, "127.0.0.5", "Right-Pw-17")) {
            const auto took =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
            const std::lock_guard lock(goodLoginsMutex);
            goodLoginsUs.push_back(static_cast<std::uint32_t>(took.count()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

double peakRssMb(int pid) {
    const long kib = bench::peakKib(pid);
    return kib < 0 ? 0.0 : static_cast<double>(kib) / 1024.0;
}

std::size_t countInFile(const std::filesystem::path& file, const std::string& part) {
    std::ifstream in(file);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        count += line.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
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
        } else {
            throw std::runtime_error(
                "usage: gateway_soak [--seconds S] [--sessions N] [--postgres] [--no-hostile] "
                "[--keep-log FILE] [--login-flood GUESSERS] [--gateway PROGRAM]");
        }
    }
    if (options.seconds <= 0 || options.sessions <= 0 || options.guessers < 0) {
        throw std::runtime_error("--seconds and --sessions must be positive");
    }
    return options;
}

int soak(const Options& options) {
    const base::TemporaryFolder folder("gateway-soak");
    std::unique_ptr<testsupport::PostgresCluster> cluster;
    std::string source = fmt::format("{{ sqlite = \"{}\" }}", (folder / "soak.db").string());
    if (options.postgres) {
        cluster = std::make_unique<testsupport::PostgresCluster>();
        source = fmt::format("{{ connection = \"{}\" }}",
                             cluster->connectionString("UseDeclareFetch=1;Fetch=1000"));
    }
    constexpr std::chrono::seconds kIdle{2};
    const std::filesystem::path config = folder / "gateway.toml";
    std::ofstream(config) << "port = 0\nencoding = \"UTF-8\"\n"
                          << "data_dir = \"" << (folder / "data").string() << "\"\n"
                          << "max_sessions = " << options.sessions + options.guessers + 32 << "\n"
                          << "idle_timeout_s = " << kIdle.count() << "\n"
                          << "accept_timeout_ms = 2000\n"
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
    const auto port = static_cast<std::uint16_t>(*portNumber);
    {
        std::optional<LineClient> setup =
            openSession(port, "127.0.0.1", Clock::now() + std::chrono::seconds(10), nullptr);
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
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(options.seconds));
    std::vector<WorkerResult> results(static_cast<std::size_t>(options.sessions));
    std::vector<std::thread> threads;
    threads.reserve(results.size() + static_cast<std::size_t>(options.guessers) + 4);
    double elapsed = 0;
    for (int worker = 0; worker < options.sessions; ++worker) {
        threads.emplace_back(runWorker, worker, port, deadline,
                             std::ref(results[static_cast<std::size_t>(worker)]));
    }
    if (options.hostile) {
        threads.emplace_back(floodProbes, port, deadline);
        threads.emplace_back(sendGarbage, port, deadline);
        threads.emplace_back(stallReading, port, deadline);
    }
    for (int guesser = 0; guesser < options.guessers; ++guesser) {
        threads.emplace_back(guessPasswords, guesser, port, deadline);
    }
    if (options.guessers > 0) {
        threads.emplace_back(logInRightly, port, deadline);
    }
    // The figures cover the well-behaved sessions' time; a stalled reader may still be waiting
    // for the gateway to close it.
    for (std::size_t index = 0; index < threads.size(); ++index) {
        threads[index].join();
        if (index + 1 == results.size()) {
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        }
    }

    // What the database holds once every worker is done.
    std::set<std::pair<int, int>> present;
    bool listed = false;
    {
        std::optional<LineClient> check =
            openSession(port, "127.0.0.1", Clock::now() + std::chrono::seconds(10), nullptr);
        if (check) {
            const Answer rows = check->request({"$tran1", "select worker, seq from soak_rows"});
            listed = rows.complete && rows.body.size() >= 2 && rows.body[1] == "2";
            for (std::size_t i = 2; listed && i + 1 < rows.body.size(); i += 2) {
                present.emplace(base::parseInt32(rows.body[i]).value_or(-1),
                                base::parseInt32(rows.body[i + 1]).value_or(-1));
            }
            check->request({"$dis"});
        }
    }
    const double peakMb = peakRssMb(gatewayProcess.pid());
    gatewayProcess.sendSignal(SIGTERM);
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
        for (const std::vector<int>* gone : {&result.rolledBack, &result.abandoned}) {
            for (const int seq : *gone) {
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
    if (!options.keepLog.empty()) {
        std::filesystem::copy_file(log, options.keepLog,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    const std::size_t closedForNotReading =
        countInFile(log, "connection lost: the client stopped reading the answer");
    const bool stallsEnded = stalledReadersClosed == stalledReaders;

    std::printf("gateway_soak: %s, %d sessions, %.1f s\n",
                options.postgres ? "PostgreSQL" : "SQLite", options.sessions, elapsed);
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
    std::printf(
        "hostile: %llu probes (%llu refused busy), %llu garbage sessions (%llu lines), "
        "%llu stalled readers (%llu closed by the gateway, %zu logged as not reading)\n",
        static_cast<unsigned long long>(probesSent.load()),
        static_cast<unsigned long long>(probesBusy.load()),
        static_cast<unsigned long long>(garbageSessions.load()),
        static_cast<unsigned long long>(garbageLines.load()),
        static_cast<unsigned long long>(stalledReaders.load()),
        static_cast<unsigned long long>(stalledReadersClosed.load()), closedForNotReading);
    if (options.guessers > 0) {
        std::sort(goodLoginsUs.begin(), goodLoginsUs.end());
        const double goodP50 =
            goodLoginsUs.empty() ? 0 : goodLoginsUs[goodLoginsUs.size() / 2] / 1000.0;
        const double goodMax = goodLoginsUs.empty() ? 0 : goodLoginsUs.back() / 1000.0;
        const std::size_t checked = countInFile(log, "refused: user name or password");
        std::printf(
            "logins: %d guessers, %.1f refused guesses/s, %.1f/s of them checked; %zu "
            "good logins, p50 %.1f ms, max %.1f ms\n",
            options.guessers, static_cast<double>(guessesAnswered.load()) / elapsed,
            static_cast<double>(checked) / elapsed, goodLoginsUs.size(), goodP50, goodMax);
    }
    std::printf("gateway: peak RSS %.1f MB, log %.1f KB, exit status %d\n", peakMb,
                static_cast<double>(std::filesystem::file_size(log)) / 1024.0, ended.status);
    const bool sound = listed && missing == 0 && visible == 0;
    std::printf(
        "check: %s (%zu rows listed, %zu committed missing, %zu rolled back or abandoned "
        "visible)\n",
        sound ? "every committed row there, no other" : "FAILED", present.size(), missing, visible);
    std::fflush(stdout);
    return sound && stallsEnded && ended.status == 0 && !latencies.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return soak(parse(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gateway_soak: %s\n", error.what());
        return 1;
    }
}
