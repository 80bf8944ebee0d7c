// Prints the gateway's figures on a private PostgreSQL cluster, all in one run:
//   (a) ROWS rows of 4 columns read through sqlgateway by a plain socket client, against
//       `isql -b` on the same connection string, with the ratio and both peak memories;
//   (b) SESSIONS concurrent sessions each running LOOKUPS primary-key selects: statements per
//       second and the 50th and 99th percentile latency of one request and its answer.
//
// Usage: postgres_bench [ROWS] [SESSIONS] [LOOKUPS] [SQLGATEWAY]
// (SQLGATEWAY: another build of the program to measure, default the one of this tree.)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/integer_text.h"
#include "base/temporary_folder.h"
#include "bench/support/bench_figures.h"
#include "bench/support/child_usage.h"
#include "gateway/tests/line_client.h"
#include "testing/child_process.h"
#include "testing/postgres_cluster.h"

namespace {

using bench::Clock;
using bench::peakKib;
using bench::secondsSince;
using gateway::testing_support::LineClient;

// Sends a request (its two lines) on a raw session and counts the lines of its answer up to
// the terminator, without keeping them.
std::size_t streamAnswer(int fd, const std::string& command, const std::string& argument) {
    const std::string request = command + "\r\n" + argument + "\r\n";
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        return 0;
    }
    std::vector<char> buffer(1 << 16);
    std::string line;
    std::size_t lines = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            return lines;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                line.push_back(buffer[i]);
                continue;
            }
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line == "$ENDLINE$") {
                return lines;
            }
            ++lines;
            line.clear();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int sessions = argc > 2 ? std::atoi(argv[2]) : 16;
    const int lookups = argc > 3 ? std::atoi(argv[3]) : 2000;
    const std::string program = argc > 4 ? argv[4] : SQLGATEWAY_PROGRAM;

    testsupport::PostgresCluster cluster;
    cluster.superuserQuery(
        "create table big as select g as id, 'name ' || g as name, g * 1.5 as price, "
        "md5(g::text) as note from generate_series(1, " +
        std::to_string(rows) + ") as g");
    cluster.superuserQuery("alter table big add primary key (id)");
    cluster.superuserQuery("alter table big owner to " + cluster.user());
    cluster.superuserQuery("vacuum analyze big");
    const std::string connection = cluster.connectionString("UseDeclareFetch=1;Fetch=1000");

    base::TemporaryFolder folder("postgres-bench");
    const std::filesystem::path config = folder / "sqlgateway.toml";
    std::ofstream(config) << "port = 0\nencoding = \"UTF-8\"\nmax_sessions = 256\n[sources]\n"
                          << "pg = { connection = \"" << connection << "\" }\n";
    testsupport::ChildProcess gateway(
        program, {"--config", config.string(), "--data-dir", (folder / "data").string()}, {},
        folder / "gateway.log");
    const std::optional<std::string> first = gateway.readLine(std::chrono::seconds(20));
    const auto port = static_cast<std::uint16_t>(base::parseInt32(first.value_or("")).value_or(0));
    if (port == 0) {
        std::fprintf(stderr, "postgres_bench: the gateway did not start\n");
        return 1;
    }
    const std::string query = "select id, name, price, note from big order by id";

    // (a) the large answer.
    {
        const std::optional<std::uint16_t> sessionPort = LineClient::probe(port);
        base::TcpSocket socket = LineClient::connectTo(sessionPort.value_or(0));
        streamAnswer(socket.fd(), "$ncon", "bench/@pg");
        streamAnswer(socket.fd(), "$tran1", "select 1");
        const long before = peakKib(gateway.pid());
        const auto start = Clock::now();
        const std::size_t lines = streamAnswer(socket.fd(), "$tran1", query);
        const double gatewaySeconds = secondsSince(start);
        const long after = peakKib(gateway.pid());

        const std::filesystem::path input = folder / "query.sql";
        std::ofstream(input) << query << "\n";
        const auto isqlStart = Clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            // Without its input, isql would wait on the terminal: the run is lost instead.
            if (std::freopen(input.c_str(), "r", stdin) == nullptr ||
                std::freopen("/dev/null", "w", stdout) == nullptr) {
                ::_exit(127);
            }
            ::execlp("isql", "isql", "-b", "-d,", "-k", connection.c_str(), nullptr);
            ::_exit(127);
        }
        rusage usage{};
        const int status = bench::waitWithUsage(child, usage);
        const double isqlSeconds = secondsSince(isqlStart);
        std::printf(
            "(a) %d rows x 4 columns: gateway %.3f s (%zu lines; its peak %ld KiB, "
            "+%ld KiB for the answer), isql -b %.3f s (peak %ld KiB, status %d); "
            "gateway/isql %.3f\n",
            rows, gatewaySeconds, lines, after, after - before, isqlSeconds, usage.ru_maxrss,
            WEXITSTATUS(status), gatewaySeconds / isqlSeconds);
    }

    // (b) concurrent primary-key lookups.
    {
        std::vector<std::vector<double>> latencies(static_cast<std::size_t>(sessions));
        std::vector<std::thread> threads;
        const auto start = Clock::now();
        for (int s = 0; s < sessions; ++s) {
            threads.emplace_back([&, s] {
                LineClient client = LineClient::open(port);
                client.connect("bench/@pg");
                std::mt19937 random(static_cast<unsigned>(s));
                std::uniform_int_distribution<int> id(1, rows);
                for (int i = 0; i < lookups; ++i) {
                    const auto one = Clock::now();
                    client.request({"$tran1", "select name, price from big where id = " +
                                                  std::to_string(id(random))});
                    latencies[static_cast<std::size_t>(s)].push_back(secondsSince(one));
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        const double seconds = secondsSince(start);
        std::vector<double> all;
        for (const auto& session : latencies) {
            all.insert(all.end(), session.begin(), session.end());
        }
        std::sort(all.begin(), all.end());
        std::printf(
            "(b) %d sessions x %d primary-key lookups: %.0f statements/s, p50 %.3f ms, "
            "p99 %.3f ms\n",
            sessions, lookups, static_cast<double>(all.size()) / seconds,
            bench::percentile(all, 50) * 1000, bench::percentile(all, 99) * 1000);
    }
    gateway.sendSignal(SIGTERM);
    gateway.finish(std::chrono::seconds(20));
    return 0;
}
