// Prints what a user of the console waits for and what the client costs in memory: the whole
// Client program in console mode (start, connect, receive, format, print to /dev/null, exit)
// fetching ROWS rows of 4 columns from a real sqlgateway, against the whole `isql -b -d,`
// process running the same query on the same SQLite file. Each is timed from outside, as a
// process, and its peak resident memory is taken from the kernel's account of the child.
//
// Usage: client_console_bench [ROWS] [ROUNDS]
//        client_console_bench startup [ROUNDS]
//
// The second form times the start-up a console user waits for: each program runs one
// "select 1" and ends (the client connects, runs it, prints the row and ends on "$exit"),
// best of ROUNDS (default 30), with the ratio against isql (target: at most 2.00).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/temporary_folder.h"
#include "bench/support/bench_figures.h"
#include "bench/support/child_usage.h"
#include "bench/support/gateway_child.h"
#include "gateway/backend/odbc/sqlite_driver.h"
#include "network.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "client_console_bench: %s\n", what.c_str());
    std::exit(1);
}

using Run = bench::ProcessRun;
using bench::runProcess;

// Fills the table through the gateway itself: the same rows as the gateway's own bench.
void makeTable(int port, long rows) {
    NetWork::Options options;
    options.wireCharset = "UTF-8";
    options.readTimeout = std::chrono::milliseconds(600000);
    NetWork net(options);
    net.ServerName = "127.0.0.1";
    net.ServerPort = port;
    if (!net.NConnect("bench/@big")) {
        die("cannot connect to the gateway");
    }
    net.Rece();
    net.Send2(
        "CREATE TABLE big AS SELECT i AS id, 'item-' || i AS name, i * 0.25 AS price, "
        "CASE WHEN i % 10 = 0 THEN NULL ELSE 'note ' || (i % 97) END AS note FROM "
        "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows) + ") SELECT i FROM n)");
    net.Rece();
    net.Send3("$commit");
    net.Rece();
    if (net.get_list.empty() || net.get_list[0] != "committed") {
        die("the table was not made");
    }
    net.DisConnect();
}

}  // namespace

int main(int argc, char** argv) {
    const bool startup = argc > 1 && std::string(argv[1]) == "startup";
    const long rows = startup ? 1 : argc > 1 ? std::atol(argv[1]) : 1'000'000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : startup ? 30 : 3;

    const base::TemporaryFolder work("client-bench");
    const std::filesystem::path database = work.path() / "big.db";
    const std::filesystem::path config = work.path() / "gateway.toml";
    std::ofstream(config) << "port = 0\nencoding = \"UTF-8\"\n[sources.big]\nsqlite = \""
                          << database.string() << "\"\n";
    std::unique_ptr<bench::GatewayChild> started;
    try {
        started = std::make_unique<bench::GatewayChild>(SQLGATEWAY_PROGRAM, config);
    } catch (const std::exception& error) {
        die(error.what());
    }
    const bench::GatewayChild& gateway = *started;
    makeTable(gateway.port(), rows);

    const std::string query = startup ? "select 1" : "select id, name, price, note from big";
    const std::filesystem::path clientInput = work.path() / "client.sql";
    std::ofstream(clientInput) << query << ";\n$exit;\n";
    const std::filesystem::path isqlInput = work.path() / "isql.sql";
    std::ofstream(isqlInput) << query << "\n";
    const std::filesystem::path ini = work.path() / "odbc.ini";
    std::ofstream(ini) << "[bench]\nDriver=" << gateway::SqliteDriver::locate("").string()
                       << "\nDatabase=" << database.string()
                       << "\nStepAPI=1\nJournalMode=WAL\nTimeout=5000\n";
    const std::filesystem::path output = work.path() / "out.txt";

    const std::vector<std::string> clientArgs = {
        "con", "hostsname=127.0.0.1", "port_no=" + std::to_string(gateway.port()), "DSN=big"};
    const std::vector<std::string> clientEnvironment = {
        "LC_ALL=C.UTF-8", "QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="};
    const std::vector<std::string> isqlEnvironment = {"LC_ALL=C.UTF-8", "ODBCINI=" + ini.string()};

    // Once each into a file, to check that both print every row.
    const Run clientCheck =
        runProcess(CLIENT_PROGRAM, clientArgs, clientEnvironment, clientInput, output);
    const long clientLines = bench::countLines(output);
    const Run isqlCheck =
        runProcess("isql", {"-b", "-d,", "bench"}, isqlEnvironment, isqlInput, output);
    const long isqlLines = bench::countLines(output);
    if (clientCheck.status != 0 || isqlCheck.status != 0 || clientLines < rows ||
        isqlLines < rows) {
        die("a run failed: client status " + std::to_string(clientCheck.status) + ", " +
            std::to_string(clientLines) + " lines; isql status " +
            std::to_string(isqlCheck.status) + ", " + std::to_string(isqlLines) + " lines");
    }

    // Then timed to /dev/null, alternating, best of the rounds to damp the shared machine.
    Run client{1e9, 0, 0};
    Run isql{1e9, 0, 0};
    for (int round = 0; round < rounds; ++round) {
        const Run c =
            runProcess(CLIENT_PROGRAM, clientArgs, clientEnvironment, clientInput, "/dev/null");
        const Run i =
            runProcess("isql", {"-b", "-d,", "bench"}, isqlEnvironment, isqlInput, "/dev/null");
        client.seconds = std::min(client.seconds, c.seconds);
        client.peakMib = std::max(client.peakMib, c.peakMib);
        isql.seconds = std::min(isql.seconds, i.seconds);
        isql.peakMib = std::max(isql.peakMib, i.peakMib);
    }

    if (startup) {
        std::printf("one \"select 1\", whole process, best of %d rounds, output to /dev/null\n",
                    rounds);
        std::printf("  Client con:  %7.2f ms, peak RSS %6.1f MiB\n", client.seconds * 1000,
                    client.peakMib);
        std::printf("  isql -b:     %7.2f ms, peak RSS %6.1f MiB\n", isql.seconds * 1000,
                    isql.peakMib);
        std::printf("  time client / isql: %.2f (target: at most 2.00)\n",
                    client.seconds / isql.seconds);
        return 0;
    }
    std::printf("%ld rows x 4 columns, best of %d rounds, output to /dev/null\n", rows, rounds);
    std::printf("  Client console (whole process): %7.3f s, peak RSS %7.1f MiB (%ld lines)\n",
                client.seconds, client.peakMib, clientLines);
    std::printf("  isql -b -d, (whole process):    %7.3f s, peak RSS %7.1f MiB (%ld lines)\n",
                isql.seconds, isql.peakMib, isqlLines);
    std::printf("  time client / isql: %.2f (target: at most 1.00)\n",
                client.seconds / isql.seconds);
    std::printf(
        "  client peak RSS: %.1f MiB (target: 100 MiB for 1,000,000 rows, 300 MiB for "
        "4,000,000)\n",
        client.peakMib);
    return 0;
}
