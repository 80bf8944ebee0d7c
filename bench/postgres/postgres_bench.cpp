// Prints the gateway's figures on a private PostgreSQL cluster, all in one run, for its two
// ways to PostgreSQL: "pg", a postgres source on libpq, and "odbc", a connection source on the
// ODBC driver (UseDeclareFetch=1, Fetch=1000).
//   (a) ROWS rows of 4 columns through sqlgateway on each source to a plain socket reader that
//       keeps nothing: the gateway's own time.
//   (b) The whole console run: the Client program in console mode (start, connect, receive,
//       print to /dev/null, exit) fetching the ROWS rows through sqlgateway on each source,
//       against `psql -At -F,` and psql with FETCH_COUNT=1000 on the same query, best of
//       ROUNDS, alternating; the ratios, each process's peak memory and the gateway's growth.
//   (c) SESSIONS concurrent sessions each running LOOKUPS primary-key selects on each source:
//       statements per second and the 50th and 99th percentile latency of one request.
//   (d) How libpq streams the ROWS rows fastest, timed in this process: single-row mode (what
//       the postgres backend uses), a cursor fetched 1000 rows at a time, and the whole answer
//       at once.
//
// Usage: postgres_bench [ROWS] [SESSIONS] [LOOKUPS] [ROUNDS] [SQLGATEWAY]
// (SQLGATEWAY: another build of the program to measure, default the one of this tree.)

#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "postgres_bench: %s\n", what.c_str());
    std::exit(1);
}

// Reads every value of the query's answer through one libpq connection in the given way;
// returns the seconds it took, and the rows in rows.
double readWithLibpq(const std::string& conninfo, const std::string& query, const std::string& way,
                     long& rows) {
    PGconn* conn = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        die(std::string("libpq: ") + PQerrorMessage(conn));
    }
    std::size_t bytes = 0;
    rows = 0;
    const auto take = [&](PGresult* result) {
        for (int row = 0; row < PQntuples(result); ++row, ++rows) {
            for (int column = 0; column < PQnfields(result); ++column) {
                bytes += static_cast<std::size_t>(PQgetlength(result, row, column));
            }
        }
    };
    const auto start = Clock::now();
    if (way == "single-row") {
        PQsendQueryParams(conn, query.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
        PQsetSingleRowMode(conn);
        while (PGresult* result = PQgetResult(conn)) {
            take(result);
            PQclear(result);
        }
    } else if (way == "cursor") {
        PQclear(PQexec(conn, "BEGIN"));
        PQclear(PQexec(conn, ("DECLARE c NO SCROLL CURSOR FOR " + query).c_str()));
        for (;;) {
            PGresult* result = PQexec(conn, "FETCH 1000 FROM c");
            const int got = PQntuples(result);
            take(result);
            PQclear(result);
            if (got == 0) {
                break;
            }
        }
        PQclear(PQexec(conn, "COMMIT"));
    } else {
        PGresult* result = PQexec(conn, query.c_str());
        take(result);
        PQclear(result);
    }
    const double seconds = secondsSince(start);
    PQfinish(conn);
    if (bytes == 0) {
        die("libpq read nothing");
    }
    return seconds;
}

// Sends a request (its two lines) on a raw session and counts the lines of its answer up to
// the terminator, without keeping them.
std::size_t streamAnswer(int fd, const std::string& command, const std::string& argument) {
    const std::string request = command + "\r\n" + argument + "\r\n";
    // The request must go out in one write. A short or failed write returns 0, the same value as
    // an answer with no lines before its terminator.
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        return 0;
    }
    std::vector<char> buffer(1 << 16);
    // Kept across reads, because a read may end in the middle of a line: "$END" at the end of one
    // buffer and "LINE$\r\n" at the start of the next still make one terminator.
    std::string line;
    std::size_t lines = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // End of stream or a read error returns the count reached so far.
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
            // Counts whatever comes before the terminator, not only rows: "1\r\nrow
            // 1\r\n$ENDLINE$\r\n" gives 2.
            ++lines;
            line.clear();
        }
    }
}

// One program of the console comparison and what its runs cost.
struct Contender {
    std::string name;
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    std::filesystem::path input;
    bench::ProcessRun best{1e9, 0, 0};
};

// SESSIONS sessions of LOOKUPS primary-key selects each on source.
void lookups(std::uint16_t port, const std::string& source, int sessions, int count, int rows) {
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(sessions));
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int s = 0; s < sessions; ++s) {
        threads.emplace_back([&, s] {
            LineClient client = LineClient::open(port);
            client.connect("bench/@" + source);
            std::mt19937 random(static_cast<unsigned>(s));
            std::uniform_int_distribution<int> id(1, rows);
            for (int i = 0; i < count; ++i) {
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
    std::printf("  %-5s %d sessions x %d lookups: %8.0f statements/s, p50 %.3f ms, p99 %.3f ms\n",
                source.c_str(), sessions, count, static_cast<double>(all.size()) / seconds,
                bench::percentile(all, 50) * 1000, bench::percentile(all, 99) * 1000);
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int sessions = argc > 2 ? std::atoi(argv[2]) : 32;
    const int lookupCount = argc > 3 ? std::atoi(argv[3]) : 2000;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
    const std::string program = argc > 5 ? argv[5] : SQLGATEWAY_PROGRAM;

    testsupport::PostgresCluster cluster;
    cluster.superuserQuery(
        "create table big as select g as id, 'name ' || g as name, g * 1.5 as price, "
        "md5(g::text) as note from generate_series(1, " +
        std::to_string(rows) + ") as g");
    cluster.superuserQuery("alter table big add primary key (id)");
    cluster.superuserQuery("alter table big owner to " + cluster.user());
    cluster.superuserQuery("vacuum analyze big");
    const std::string query = "select id, name, price, note from big order by id";

    base::TemporaryFolder folder("postgres-bench");
    const std::filesystem::path config = folder / "sqlgateway.toml";
    std::ofstream(config) << "port = 0\nencoding = \"UTF-8\"\nmax_sessions = 256\n[sources]\n"
                          << "pg = { postgres = \"" << cluster.conninfo() << "\" }\n"
                          << "odbc = { connection = \""
                          << cluster.connectionString("UseDeclareFetch=1;Fetch=1000") << "\" }\n";
    testsupport::ChildProcess gateway(
        program, {"--config", config.string(), "--data-dir", (folder / "data").string()}, {},
        folder / "gateway.log");
    const std::optional<std::string> first = gateway.readLine(std::chrono::seconds(20));
    const auto port = static_cast<std::uint16_t>(base::parseInt32(first.value_or("")).value_or(0));
    if (port == 0) {
        die("the gateway did not start");
    }

    // The gateway alone: its answer read by a plain socket client that keeps nothing.
    std::printf("(a) the answer through sqlgateway to a plain socket reader, best of %d:\n",
                rounds);
    for (const char* source : {"pg", "odbc"}) {
        const std::optional<std::uint16_t> sessionPort = LineClient::probe(port);
        base::TcpSocket socket = LineClient::connectTo(sessionPort.value_or(0));
        streamAnswer(socket.fd(), "$ncon", std::string("bench/@") + source);
        double best = 1e9;
        std::size_t lines = 0;
        for (int round = 0; round < rounds; ++round) {
            const auto start = Clock::now();
            lines = streamAnswer(socket.fd(), "$tran1", query);
            best = std::min(best, secondsSince(start));
        }
        std::printf("  %-5s %7.3f s (%zu lines)\n", source, best, lines);
    }

    // (b) the whole console run.
#ifdef CLIENT_PROGRAM
    {
        const std::filesystem::path clientInput = folder / "client.sql";
        std::ofstream(clientInput) << query << ";\n$exit;\n";
        const std::filesystem::path psqlInput = folder / "psql.sql";
        std::ofstream(psqlInput) << query << ";\n";
        const std::string psql = (testsupport::PostgresCluster::serverPrograms() / "psql").string();
        const std::vector<std::string> psqlArgs = {"-X",
                                                   "-At",
                                                   "-F,",
                                                   "-h",
                                                   "127.0.0.1",
                                                   "-p",
                                                   std::to_string(cluster.port()),
                                                   "-U",
                                                   cluster.user(),
                                                   "-d",
                                                   cluster.database(),
                                                   "-f",
                                                   psqlInput.string()};
        std::vector<std::string> fetchArgs = psqlArgs;
        fetchArgs.insert(fetchArgs.begin(), {"-v", "FETCH_COUNT=1000"});
        const std::vector<std::string> clientEnvironment = {
            "LC_ALL=C.UTF-8", "QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="};
        const std::vector<std::string> psqlEnvironment = {
            "LC_ALL=C.UTF-8", "PGPASSWORD=" + cluster.password(), "PGSSLMODE=disable"};
        const auto client = [&](const std::string& source) {
            return Contender{
                "Client console via " + source,
                CLIENT_PROGRAM,
                {"con", "hostsname=127.0.0.1", "port_no=" + std::to_string(port), "DSN=" + source},
                clientEnvironment,
                clientInput};
        };
        std::vector<Contender> contenders = {
            client("pg"), client("odbc"),
            Contender{"psql -At -F,", psql, psqlArgs, psqlEnvironment, psqlInput},
            Contender{"psql FETCH_COUNT=1000", psql, fetchArgs, psqlEnvironment, psqlInput}};
        const std::filesystem::path output = folder / "out.txt";
        // Once each into a file, to check that each prints every row.
        for (const Contender& contender : contenders) {
            const bench::ProcessRun run = bench::runProcess(
                contender.program, contender.args, contender.environment, contender.input, output);
            const long lines = bench::countLines(output);
            if (run.status != 0 || lines < rows) {
                die(contender.name + " failed: status " + std::to_string(run.status) + ", " +
                    std::to_string(lines) + " lines");
            }
        }
        const long before = peakKib(gateway.pid());
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t k = 0; k < contenders.size(); ++k) {
                Contender& contender =
                    contenders[(static_cast<std::size_t>(round) + k) % contenders.size()];
                const bench::ProcessRun run =
                    bench::runProcess(contender.program, contender.args, contender.environment,
                                      contender.input, "/dev/null");
                contender.best.seconds = std::min(contender.best.seconds, run.seconds);
                contender.best.peakMib = std::max(contender.best.peakMib, run.peakMib);
            }
        }
        const long after = peakKib(gateway.pid());
        std::printf("(b) the whole console run of %d rows x 4 columns, best of %d, to /dev/null:\n",
                    rows, rounds);
        for (const Contender& contender : contenders) {
            std::printf("  %-26s %7.3f s, peak RSS %6.1f MiB\n", contender.name.c_str(),
                        contender.best.seconds, contender.best.peakMib);
        }
        const double pg = contenders[0].best.seconds;
        std::printf(
            "  via pg / psql -At: %.2f (target at most 1.30); via pg / psql FETCH_COUNT: %.2f "
            "(target at most 1.00); via odbc / psql -At: %.2f\n",
            pg / contenders[2].best.seconds, pg / contenders[3].best.seconds,
            contenders[1].best.seconds / contenders[2].best.seconds);
        std::printf("  gateway peak RSS %ld KiB before the timed runs, %ld KiB after (+%ld KiB)\n",
                    before, after, after - before);
    }
#else
    std::printf("(b) skipped: the Client program is not part of this build\n");
#endif

    // (c) concurrent primary-key lookups.
    std::printf("(c) primary-key lookups:\n");
    for (const char* source : {"pg", "odbc"}) {
        lookups(port, source, sessions, lookupCount, rows);
    }
    gateway.sendSignal(SIGTERM);
    gateway.finish(std::chrono::seconds(20));

    // Last, so that the memory it takes in this process is in no child's account of its own
    // (a child's peak counts what it shared with this process before it started its program).
    std::printf("(d) libpq reading %d rows x 4 columns, best of %d:\n", rows, rounds);
    for (const char* way : {"single-row", "cursor", "whole"}) {
        double best = 1e9;
        long read = 0;
        for (int round = 0; round < rounds; ++round) {
            best = std::min(best, readWithLibpq(cluster.conninfo(), query, way, read));
        }
        std::printf("  %-10s %7.3f s (%ld rows)%s\n", way, best, read,
                    std::string(way) == "cursor" ? " (FETCH 1000)" : "");
    }

    return 0;
}
