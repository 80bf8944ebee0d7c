// Prints the gateway's figures, all in one run against one SQLite file:
//   (a) fetching ROWS rows of 4 columns through sqlgateway with NetWork, against the same query
//       with `isql -b` directly on the file, with the ratio and the gateway's peak memory;
//   (b) SESSIONS concurrent sessions each running STATEMENTS small selects: statements per
//       second and the 50th and 99th percentile latency of one request and its answer.
//
// Usage: gateway_bench [ROWS] [SESSIONS] [STATEMENTS]

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gateway/odbc_connection.h"
#include "gateway/odbc_statement.h"
#include "gateway/sqlite_driver.h"
#include "network.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "gateway_bench: %s\n", what.c_str());
    std::exit(1);
}

// A temporary folder for the database and the configuration files, removed at the end.
class WorkFolder {
public:
    WorkFolder() {
        std::string pattern = std::filesystem::temp_directory_path() / "gateway-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            die("cannot make a temporary folder");
        }
        path_ = pattern;
    }
    ~WorkFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// sqlgateway as a child process on a port the system picks; stopped with SIGTERM.
class GatewayChild {
public:
    explicit GatewayChild(const std::filesystem::path& config) {
        int out[2];
        if (pipe(out) != 0) {
            die("pipe failed");
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, STDERR_FILENO);
            close(out[0]);
            execl(SQLGATEWAY_PROGRAM, SQLGATEWAY_PROGRAM, "--config", config.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        close(out[0]);
        if (line.empty()) {
            die("sqlgateway did not start");
        }
        port_ = std::stoi(line);
    }
    ~GatewayChild() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    GatewayChild(const GatewayChild&) = delete;
    GatewayChild& operator=(const GatewayChild&) = delete;

    int port() const { return port_; }
    // Peak resident memory of the gateway process so far, in KiB.
    long peakKib() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmHWM:", 0) == 0) {
                return std::strtol(line.c_str() + 6, nullptr, 10);
            }
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

void makeTable(const std::filesystem::path& driver, const std::filesystem::path& database,
               long rows) {
    auto connection = gateway::OdbcConnection::withConnectionString(
        gateway::SqliteDriver::connectionString(driver, database, std::chrono::seconds(5)));
    gateway::OdbcStatement(connection)
        .execute("CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT, price REAL, note TEXT)");
    gateway::OdbcStatement(connection)
        .execute(
            "INSERT INTO big SELECT i, 'item-' || i, i * 0.25, "
            "CASE WHEN i % 10 = 0 THEN NULL ELSE 'note ' || (i % 97) END FROM "
            "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(rows) + ") SELECT i FROM n)");
    connection.commit();
}

std::unique_ptr<NetWork> openSession(int port) {
    NetWork::Options options;
    options.wireCharset = "UTF-8";
    // A million-row answer is produced as fast as it is read; the default one-second wait
    // only matters for a stalled gateway.
    auto net = std::make_unique<NetWork>(options);
    net->ServerName = "127.0.0.1";
    net->ServerPort = port;
    net->s_username = "bench";
    net->s_dsn = "big";
    if (!net->NConnect()) {
        die("NConnect failed: " + net->strError.value_or(""));
    }
    net->Rece();
    if (net->get_list.empty() || net->get_list[0] == "ERROR") {
        die("the gateway refused the session");
    }
    return net;
}

// Runs isql -b on the database with the same driver options the gateway uses; returns the
// number of output lines.
long runIsql(const std::filesystem::path& folder, const std::filesystem::path& driver,
             const std::filesystem::path& database, const std::string& query) {
    const std::filesystem::path ini = folder / "odbc.ini";
    std::ofstream(ini) << "[bench]\nDriver=" << driver.string()
                       << "\nDatabase=" << database.string()
                       << "\nStepAPI=1\nJournalMode=WAL\nTimeout=5000\n";
    const std::filesystem::path input = folder / "query.sql";
    std::ofstream(input) << query << "\n";
    const std::string command =
        "ODBCINI='" + ini.string() + "' isql -b -d, bench < '" + input.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        die("cannot run isql");
    }
    long lines = 0;
    char buffer[1 << 16];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        lines += std::count(buffer, buffer + got, '\n');
    }
    if (pclose(pipe) != 0) {
        die("isql failed: " + command);
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    const int sessions = argc > 2 ? std::atoi(argv[2]) : 32;
    const int statements = argc > 3 ? std::atoi(argv[3]) : 1000;

    WorkFolder work;
    const std::filesystem::path driver = gateway::SqliteDriver::locate("");
    const std::filesystem::path database = work.path() / "big.db";
    auto start = Clock::now();
    makeTable(driver, database, rows);
    std::printf("table: %ld rows of 4 columns made in %.2f s\n", rows, secondsSince(start));

    const std::filesystem::path config = work.path() / "gateway.toml";
    std::ofstream(config) << "port = 0\nencoding = \"UTF-8\"\nmax_sessions = " << sessions + 8
                          << "\n[sources.big]\nsqlite = \"" << database.string() << "\"\n";
    GatewayChild child(config);
    const long idleKib = child.peakKib();

    const std::string query = "SELECT id, name, price, note FROM big";
    // (a) one large answer, each way, best of three to damp the shared machine's noise.
    double gatewaySeconds = 1e9;
    double isqlSeconds = 1e9;
    std::size_t lines = 0;
    long isqlLines = 0;
    for (int round = 0; round < 3; ++round) {
        {
            auto net = openSession(child.port());
            start = Clock::now();
            net->Send(query);
            net->Rece();
            gatewaySeconds = std::min(gatewaySeconds, secondsSince(start));
            lines = net->get_list.size();
            net->DisConnect();
        }
        start = Clock::now();
        isqlLines = runIsql(work.path(), driver, database, query);
        isqlSeconds = std::min(isqlSeconds, secondsSince(start));
    }
    if (lines != static_cast<std::size_t>(rows) * 4 + 2) {
        die("the gateway's answer has " + std::to_string(lines) + " lines, not " +
            std::to_string(rows * 4 + 2));
    }
    std::printf("large answer: %ld rows x 4 columns\n", rows);
    std::printf("  gateway + NetWork: %.3f s (%ld body lines)\n", gatewaySeconds,
                static_cast<long>(lines));
    std::printf("  isql -b directly:  %.3f s (%ld lines)\n", isqlSeconds, isqlLines);
    std::printf("  ratio gateway / isql: %.2f (target: at most 1.5)\n",
                gatewaySeconds / isqlSeconds);
    std::printf("  gateway peak memory: %ld KiB idle, %ld KiB after the large answers\n", idleKib,
                child.peakKib());

    // (b) concurrent sessions of small selects.
    std::vector<std::vector<double>> latencies(sessions);
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<NetWork>> nets;
    for (int i = 0; i < sessions; ++i) {
        nets.push_back(openSession(child.port()));
    }
    start = Clock::now();
    for (int i = 0; i < sessions; ++i) {
        threads.emplace_back([&, i] {
            std::mt19937 random(static_cast<unsigned>(i));
            std::uniform_int_distribution<long> id(1, rows);
            latencies[i].reserve(statements);
            for (int n = 0; n < statements; ++n) {
                const auto sent = Clock::now();
                nets[i]->Send("select id, name, price, note from big where id = " +
                              std::to_string(id(random)));
                nets[i]->Rece();
                latencies[i].push_back(secondsSince(sent));
                if (nets[i]->get_list.size() != 6) {
                    die("a small select answered " + std::to_string(nets[i]->get_list.size()) +
                        " lines");
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double elapsed = secondsSince(start);
    for (auto& net : nets) {
        net->DisConnect();
    }
    std::vector<double> all;
    for (const auto& each : latencies) {
        all.insert(all.end(), each.begin(), each.end());
    }
    std::sort(all.begin(), all.end());
    const auto percentile = [&](double p) {
        return all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))] * 1000;
    };
    std::printf("concurrent sessions: %d sessions x %d selects\n", sessions, statements);
    std::printf("  %.0f statements/s, latency p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                all.size() / elapsed, percentile(0.50), percentile(0.99), all.back() * 1000);
    return 0;
}
