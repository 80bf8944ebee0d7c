// Prints the peak memory that sqlgateway takes for one long value, per byte of the value and
// per byte of its line on the wire: a SQLite blob (zeroblob), a SQLite text (printf) and, when
// PostgreSQL's server is installed, a PostgreSQL text (repeat) through its ODBC driver. Each
// case runs in a gateway of its own, whose peak resident memory (VmHWM) is read after a first
// small answer and again after the long one; the answer is read as it comes and not kept.
//
// Usage: value_memory_bench [MEGABYTES] [SQLGATEWAY [old]]
// (SQLGATEWAY: another build of the program to measure, default the one of this tree; "old":
// a build without the max_value_bytes setting, which is then left out of its configuration.)

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/integer_text.h"
#include "base/temporary_folder.h"
#include "bench/support/child_usage.h"
#include "gateway/tests/line_client.h"
#include "testing/child_process.h"
#include "testing/postgres_cluster.h"

namespace {

using gateway::testing_support::LineClient;

// Sends a request and reads its answer to the terminator; the length of its longest line.
std::size_t longestLine(int fd, const std::string& command, const std::string& argument) {
    const std::string request = command + "\r\n" + argument + "\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return 0;
    }
    std::vector<char> buffer(1 << 16);
    std::string start;
    std::size_t length = 0;
    std::size_t longest = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            return longest;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[static_cast<std::size_t>(i)];
            if (c == '\r') {
                continue;
            }
            if (c != '\n') {
                if (start.size() < 16) {
                    start.push_back(c);
                }
                ++length;
                continue;
            }
            if (start == "$ENDLINE$") {
                return longest;
            }
            if (start.rfind("ERROR", 0) == 0) {
                std::fprintf(stderr, "value_memory_bench: the answer is an error\n");
                return 0;
            }
            longest = std::max(longest, length);
            start.clear();
            length = 0;
        }
    }
}

struct Case {
    const char* name;
    // The source's line of the configuration.
    std::string source;
    std::string sql;
    std::size_t valueBytes;
};

// Whether the program knows max_value_bytes.
bool valueLimit = true;

void measure(const std::string& program, const Case& c, std::size_t valueBytes) {
    base::TemporaryFolder folder("value-bench");
    const std::filesystem::path config = folder / "sqlgateway.toml";
    std::ofstream out(config);
    out << "port = 0\nencoding = \"UTF-8\"\n";
    if (valueLimit) {
        out << "max_value_bytes = " << 4 * valueBytes << "\n";
    }
    out << "[sources]\n" << c.source << "\n";
    out.close();
    testsupport::ChildProcess gateway(
        program, {"--config", config.string(), "--data-dir", (folder / "data").string()}, {},
        folder / "gateway.log");
    const std::optional<std::string> first = gateway.readLine(std::chrono::seconds(20));
    const auto port = static_cast<std::uint16_t>(base::parseInt32(first.value_or("")).value_or(0));
    if (port == 0) {
        std::fprintf(stderr, "value_memory_bench: the gateway did not start\n");
        std::exit(1);
    }
    const std::optional<std::uint16_t> sessionPort = LineClient::probe(port);
    base::TcpSocket socket = LineClient::connectTo(sessionPort.value_or(0));
    longestLine(socket.fd(), "$ncon", "bench/@db");
    longestLine(socket.fd(), "$tran1", "select 1");
    const long before = bench::peakKib(gateway.pid());
    const std::size_t wire = longestLine(socket.fd(), "$tran1", c.sql);
    const long after = bench::peakKib(gateway.pid());
    if (wire == 0) {
        std::printf("%-16s no answer (the session ended)\n", c.name);
        return;
    }
    const double grown = static_cast<double>(after - before) * 1024.0;
    std::printf(
        "%-16s value %9zu bytes, line %9zu bytes: peak +%7.1f MiB = %5.2f x value, "
        "%5.2f x line\n",
        c.name, valueBytes, wire, grown / (1024.0 * 1024.0),
        grown / static_cast<double>(valueBytes), grown / static_cast<double>(wire));
}

}  // namespace

int main(int argc, char** argv) {
    const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100;
    const std::string program = argc > 2 ? argv[2] : SQLGATEWAY_PROGRAM;
    valueLimit = !(argc > 3 && std::string(argv[3]) == "old");
    const auto bytes = static_cast<std::size_t>(megabytes) * 1000 * 1000;
    const std::string n = std::to_string(bytes);
    const std::string sqlite = "db = { sqlite = \"values.db\" }";
    measure(program, {"SQLite blob", sqlite, "select zeroblob(" + n + ")", bytes}, bytes);
    // A constant expression: SQLite computes it once and copies it into its row, so that
    // the library holds the text twice.
    measure(program, {"SQLite text", sqlite, "select printf('%.*c', " + n + ", 'x')", bytes},
            bytes);
    if (testsupport::PostgresCluster::serverPrograms().empty()) {
        std::printf("PostgreSQL text  skipped: PostgreSQL's server is not installed\n");
        return 0;
    }
    testsupport::PostgresCluster cluster;
    const std::string postgres = "db = { connection = \"" +
                                 cluster.connectionString("UseDeclareFetch=1;Fetch=1000") + "\" }";
    measure(program, {"PostgreSQL text", postgres, "select repeat('x', " + n + ")", bytes}, bytes);
    return 0;
}
