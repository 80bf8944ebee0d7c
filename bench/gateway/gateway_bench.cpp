// Prints the gateway's figures, all in one run against one SQLite file:
//   (a) one answer of ROWS rows x 4 columns read through sqlgateway by NetWork, against the
//       same query with `isql -b -d,` (SQLite's ODBC driver, StepAPI=1) and with the `sqlite3`
//       shell directly on the file: time and peak resident memory of each process;
//   (b) SESSIONS concurrent sessions each sending STATEMENTS small requests, against the
//       gateway ("select 1", then primary-key lookups) and against a trivial peer of this
//       bench that speaks the same handshake and echoes a fixed one-row answer (the loopback
//       floor): statements per second, the ratio to the floor, and the 50th and 99th
//       percentile latency of one request and its answer;
//   (c) (a)'s answer and (b)'s sessions over TLS, against a second gateway on the same file
//       with a certificate of a test authority made for the run: the ratios to plain TCP;
//   (d) an answer whose heading is a name of about a megabyte against one whose value is a
//       text of that size, in turns: time and the gateway's processor time of each.
// With (a) the gateway's processor time per row, for the four columns and for the three that
// are not REAL.
//
// Usage: gateway_bench [ROWS] [SESSIONS] [STATEMENTS] [SQLGATEWAY]
// (SQLGATEWAY: another build of the program to measure, by default the one of this tree, so
// that two builds are measured by the same bench on the same machine.)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/temporary_folder.h"
#include "base/tls_stream.h"
#include "bench/support/bench_figures.h"
#include "bench/support/child_usage.h"
#include "bench/support/gateway_child.h"
#include "gateway/backend/odbc/sqlite_driver.h"
#include "gateway/tests/test_certificates.h"
#include "network.h"

namespace {

using bench::Clock;
using bench::secondsSince;

// The bench's child processes, ended by die() as well.
std::vector<pid_t> children;
// The program measured.
std::string gatewayProgram = SQLGATEWAY_PROGRAM;

// Kills the listed children first, because std::exit does not run the destructors of main's local
// objects, which would otherwise end them. The measuring threads call it too; the list is filled
// before they start and only read after that, so it has no lock.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "gateway_bench: %s\n", what.c_str());
    for (const pid_t child : children) {
        kill(child, SIGKILL);
    }
    std::exit(1);
}

// sqlgateway on config, ended by die() as well.
std::unique_ptr<bench::GatewayChild> startGateway(const std::filesystem::path& config) {
    std::unique_ptr<bench::GatewayChild> child;
    try {
        child = std::make_unique<bench::GatewayChild>(gatewayProgram, config);
    } catch (const std::exception& error) {
        die(error.what());
    }
    children.push_back(child->pid());
    return child;
}

// Fills table big in one transaction. Row 98 becomes 'item-98', 24.5, 'note 1' (98 % 97 is 1), and
// every tenth row has a NULL note. rows must be at least 1: the recursive select yields 1 before
// it tests the limit.
void makeTable(const std::filesystem::path& database, long rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) {
        die("cannot open " + database.string());
    }
    const std::string sql =
        "PRAGMA journal_mode = WAL; BEGIN; "
        "CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT, price REAL, note TEXT); "
        "INSERT INTO big SELECT i, 'item-' || i, i * 0.25, "
        "CASE WHEN i % 10 = 0 THEN NULL ELSE 'note ' || (i % 97) END FROM "
        "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows) + ") SELECT i FROM n); COMMIT";
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        die(std::string("cannot make the table: ") + (error != nullptr ? error : "?"));
    }
    sqlite3_close(db);
}

// A NetWork session; over TLS, checked against the test authority in caFile, when it is given.
std::unique_ptr<NetWork> openSession(int port, const std::string& caFile = {}) {
    NetWork::Options options;
    options.wireCharset = "UTF-8";
    auto net = std::make_unique<NetWork>(options);
    net->ServerName = "127.0.0.1";
    net->ServerPort = port;
    net->s_username = "bench";
    net->s_dsn = "big";
    if (!caFile.empty()) {
        net->tlsMode = NetWork::TlsMode::Verify;
        net->tlsCa = caFile;
    }
    if (!net->NConnect()) {
        die("NConnect failed: " + net->strError.value_or(""));
    }
    net->Rece();
    if (net->get_list.empty() || net->get_list[0] == "ERROR") {
        die("the gateway refused the session");
    }
    return net;
}

// One run of a command line program with its standard input from a file: seconds, output
// lines and the peak resident memory of the process.
struct ToolRun {
    double seconds = 0;
    // Counts newline characters, so a last line without one is not included.
    long lines = 0;
    long peakKib = 0;
};

// Runs argv as a child process, with its output going through a pipe to this process, which counts
// the lines and keeps none of the text. A tool that cannot start or ends with a status other than
// 0 ends the bench.
ToolRun runTool(const std::vector<std::string>& argv, const std::filesystem::path& input,
                const std::vector<std::string>& environment) {
    int out[2];
    if (pipe(out) != 0) {
        die("pipe failed");
    }
    // Taken before the fork, so the tool's time includes starting the process and loading the
    // program.
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& setting : environment) {
            // putenv keeps the pointer itself, and the strings live on in the child's copy of
            // memory until execvp. The bench's own environment stays as it was.
            putenv(const_cast<char*>(setting.c_str()));
        }
        const int in = open(input.c_str(), O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit leaves out the exit handlers and the buffered
        // output copied from the parent, and 127 makes the parent's status check fail.
        _exit(127);
    }
    // The parent must give up its write end, or the read loop below would never see the end of the
    // output.
    close(out[1]);
    ToolRun run;
    char buffer[1 << 16];
    ssize_t got;
    // The pipe is emptied before the wait: a tool with more output than the pipe holds would block
    // in its write and never exit.
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) {
        run.lines += std::count(buffer, buffer + got, '\n');
    }
    close(out[0]);
    rusage usage{};
    const int status = bench::waitWithUsage(pid, usage);
    run.seconds = secondsSince(start);
    run.peakKib = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        die("a tool failed: " + argv[0]);
    }
    return run;
}

// --- the small-statement sessions --------------------------------------------------------

int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        die("cannot connect to port " + std::to_string(port));
    }
    // Small requests go out at once instead of waiting for earlier data to be acknowledged, which
    // would distort the latencies.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Lines of a socket, "\r\n" or "\n" ended.
class LineSocket {
public:
    explicit LineSocket(int fd) : fd_(fd) {}
    ~LineSocket() {
        tls_.reset();
        close(fd_);
    }
    // Speaks TLS from here on.
    void startTls(const base::TlsContext& context) {
        try {
            tls_ = base::TlsStream::connect(context, fd_, "127.0.0.1",
                                            Clock::now() + std::chrono::seconds(10));
        } catch (const base::TlsError& error) {
            die(error.what());
        }
    }
    LineSocket(const LineSocket&) = delete;
    LineSocket& operator=(const LineSocket&) = delete;

    bool readLine(std::string& line) {
        for (;;) {
            // A long line is looked through once, not again with every block.
            const std::size_t end = buffer_.find('\n', std::max(start_, scanned_));
            if (end != std::string::npos) {
                line.assign(buffer_, start_, end - start_);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                start_ = end + 1;
                scanned_ = start_;
                return true;
            }
            buffer_.erase(0, start_);
            start_ = 0;
            scanned_ = buffer_.size();
            char chunk[16384];
            ssize_t got = 0;
            if (tls_) {
                std::size_t taken = 0;
                if (tls_->read(chunk, sizeof chunk, taken, std::chrono::milliseconds(-1)) !=
                    base::TlsStream::Status::Data) {
                    return false;
                }
                got = static_cast<ssize_t>(taken);
            } else {
                got = read(fd_, chunk, sizeof chunk);
            }
            if (got <= 0) {
                return false;
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    bool send(const std::string& text) const {
        if (tls_) {
            return tls_->write(text.data(), text.size());
        }
        std::size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads one answer up to its terminator; the number of lines before it.
    long readAnswer() {
        std::string line;
        long lines = 0;
        while (readLine(line)) {
            if (line == "$ENDLINE$") {
                return lines;
            }
            ++lines;
        }
        return -1;
    }
    int fd() const { return fd_; }

private:
    int fd_;
    std::unique_ptr<base::TlsStream> tls_;
    std::string buffer_;
    std::size_t start_ = 0;
    // Where the search for the end of the current line goes on.
    std::size_t scanned_ = 0;
};

// A session the way a client opens it: the probe gives the session port, then "$ncon"; both
// connections over TLS when tls is given.
std::unique_ptr<LineSocket> openLineSession(int probePort, const base::TlsContext* tls) {
    std::string portLine;
    {
        LineSocket probe(connectTo(probePort));
        if (tls != nullptr) {
            probe.startTls(*tls);
        }
        if (!probe.readLine(portLine)) {
            die("the probe gave no session port");
        }
    }
    auto session = std::make_unique<LineSocket>(connectTo(std::atoi(portLine.c_str())));
    if (tls != nullptr) {
        session->startTls(*tls);
    }
    session->send("$ncon\r\nbench/@big\r\n");
    if (session->readAnswer() < 1) {
        die("the connect answer is missing");
    }
    return session;
}

// The loopback floor: a peer that speaks the handshake and answers every request with the
// same one-row answer, a thread per session as the gateway has. Runs in a child process, so
// that it shares nothing with the bench's clients but the machine.
class EchoPeer {
public:
    EchoPeer() {
        // Bound and listening before the fork, so the parent knows the port and a client may
        // connect as soon as the constructor returns, even if the child has not reached accept
        // yet.
        const int listener = listenOn(0);
        port_ = localPort(listener);
        pid_ = fork();
        if (pid_ == 0) {
            serve(listener);
            _exit(0);
        }
        children.push_back(pid_);
        close(listener);
    }
    ~EchoPeer() {
        // serve() never returns, so the child has to be killed; the waitpid then reaps it.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    EchoPeer(const EchoPeer&) = delete;
    EchoPeer& operator=(const EchoPeer&) = delete;
    int port() const { return port_; }

private:
    // Port 0 lets the kernel pick a free port, which localPort() then reads back.
    static int listenOn(int port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 128) != 0) {
            die("the echo peer cannot listen");
        }
        return fd;
    }
    static int localPort(int fd) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    [[noreturn]] static void serve(int listener) {
        for (;;) {
            const int probe = accept(listener, nullptr, nullptr);
            if (probe < 0) {
                continue;
            }
            // The session's listener exists before its port is sent, so a client that connects
            // immediately finds it open.
            const int sessionListener = listenOn(0);
            const std::string portLine = std::to_string(localPort(sessionListener)) + "\r\n";
            ::send(probe, portLine.data(), portLine.size(), MSG_NOSIGNAL);
            close(probe);
            std::thread([sessionListener] {
                const int fd = accept(sessionListener, nullptr, nullptr);
                // Each session listener serves a single connection.
                close(sessionListener);
                if (fd < 0) {
                    return;
                }
                const int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                LineSocket session(fd);
                std::string command;
                std::string argument;
                // Requests come as pairs of lines. The lone "$dis" at the end leaves the second
                // readLine waiting until the client closes its socket, which ends the loop and the
                // thread.
                while (session.readLine(command) && session.readLine(argument)) {
                    if (command == "$ncon") {
                        session.send("1\r\nconnected to big (echo)\r\n$ENDLINE$\r\n");
                    } else {
                        // Four lines before the terminator, as many as the gateway's answer to
                        // "select 1" must have in measure().
                        session.send("-1\r\n1\r\n1\r\n1\r\n$ENDLINE$\r\n");
                    }
                }
            }).detach();
        }
    }

    pid_t pid_ = -1;
    int port_ = 0;
};

struct Rate {
    double perSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    // Against the loopback floor, where it is known.
    double ofFloor = 0;
    // The gateway's processor time for one statement, where it is measured.
    double cpuUs = 0;
};

// Rounds of (b).
constexpr int kSessionRounds = 5;
// The sessions whose resident memory is measured while they wait.
constexpr int kIdleSessions = 64;

// sessions clients in threads, each sending statements requests made by next(session, n); with
// gateway, that process's processor time for them too.
template <typename MakeStatement>
Rate measure(int probePort, int sessions, int statements, long expectedLines,
             MakeStatement makeStatement, const base::TlsContext* tls = nullptr,
             pid_t gateway = -1) {
    std::vector<std::unique_ptr<LineSocket>> clients;
    for (int i = 0; i < sessions; ++i) {
        clients.push_back(openLineSession(probePort, tls));
    }
    std::vector<std::vector<double>> latencies(sessions);
    std::vector<std::thread> threads;
    const double cpuBefore = gateway > 0 ? bench::cpuSeconds(gateway) : 0;
    const auto start = Clock::now();
    for (int i = 0; i < sessions; ++i) {
        threads.emplace_back([&, i] {
            std::mt19937 random(static_cast<unsigned>(i));
            latencies[i].reserve(statements);
            for (int n = 0; n < statements; ++n) {
                const std::string request = "$tran1\r\n" + makeStatement(random) + "\r\n";
                const auto sent = Clock::now();
                clients[i]->send(request);
                const long lines = clients[i]->readAnswer();
                latencies[i].push_back(secondsSince(sent));
                if (lines != expectedLines) {
                    die("a small request answered " + std::to_string(lines) + " lines, not " +
                        std::to_string(expectedLines));
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double elapsed = secondsSince(start);
    const double cpu = gateway > 0 ? bench::cpuSeconds(gateway) - cpuBefore : 0;
    for (auto& client : clients) {
        client->send("$dis\r\n");
    }
    std::vector<double> all;
    for (const auto& each : latencies) {
        all.insert(all.end(), each.begin(), each.end());
    }
    std::sort(all.begin(), all.end());
    return {static_cast<double>(all.size()) / elapsed, bench::percentile(all, 50) * 1000,
            bench::percentile(all, 99) * 1000, 0, cpu * 1e6 / static_cast<double>(all.size())};
}

// The long text of (d): SQLite takes statements of up to a million bytes.
constexpr std::size_t kLongText = 990'000;
constexpr int kHeadingTurns = 15;
constexpr int kHeadingRequests = 60;

struct LongAnswer {
    double wallMs = 0;
    double cpuMs = 0;
};
struct HeadingFigures {
    LongAnswer value;
    LongAnswer heading;
};

// Turns of kHeadingRequests requests of each kind on one session, the kinds taking turns to go
// first: the median time of one request and of the gateway's processor time for it.
HeadingFigures measureHeading(pid_t gateway, int probePort) {
    const std::string text(kLongText, 'x');
    const std::string value = "$tran1\r\nselect '" + text + "' as v\r\n";
    const std::string heading = "$tran1\r\nselect 1 as \"" + text + "\"\r\n";
    const std::unique_ptr<LineSocket> session = openLineSession(probePort, nullptr);
    std::vector<double> wall[2];
    std::vector<double> cpu[2];
    for (int turn = 0; turn < kHeadingTurns; ++turn) {
        for (int k = 0; k < 2; ++k) {
            const int kind = (turn + k) % 2;
            // The session's thread lives through all the turns: its own account is exact.
            const double cpuBefore = bench::liveThreadsCpuSeconds(gateway);
            const auto started = Clock::now();
            for (int n = 0; n < kHeadingRequests; ++n) {
                session->send(kind == 0 ? value : heading);
                if (session->readAnswer() != 4) {
                    die("a long answer is not four lines");
                }
            }
            wall[kind].push_back(secondsSince(started) * 1000 / kHeadingRequests);
            cpu[kind].push_back((bench::liveThreadsCpuSeconds(gateway) - cpuBefore) * 1000 /
                                kHeadingRequests);
        }
    }
    session->send("$dis\r\n");
    return {{bench::median(wall[0]), bench::median(cpu[0])},
            {bench::median(wall[1]), bench::median(cpu[1])}};
}

// The median of rounds' figures, and of each round's ratio to the floor of its round.
Rate medianRate(const std::vector<Rate>& rounds, const std::vector<Rate>& floors) {
    std::vector<double> perSecond;
    std::vector<double> ratio;
    std::vector<double> p50;
    std::vector<double> p99;
    std::vector<double> cpu;
    for (std::size_t n = 0; n < rounds.size(); ++n) {
        perSecond.push_back(rounds[n].perSecond);
        ratio.push_back(rounds[n].perSecond / floors[n].perSecond);
        p50.push_back(rounds[n].p50Ms);
        p99.push_back(rounds[n].p99Ms);
        cpu.push_back(rounds[n].cpuUs);
    }
    return {bench::median(perSecond), bench::median(p50), bench::median(p99), bench::median(ratio),
            bench::median(cpu)};
}

void printRate(const char* what, const Rate& rate) {
    std::printf("  %-22s %9.0f statements/s  %.3f of the floor  p50 %.3f ms  p99 %.3f ms", what,
                rate.perSecond, rate.ofFloor, rate.p50Ms, rate.p99Ms);
    if (rate.cpuUs > 0) {
        std::printf("  gateway %.1f us a statement", rate.cpuUs);
    }
    std::printf("\n");
}

void printRate(const char* what, Rate rate, double floorPerSecond) {
    rate.ofFloor = rate.perSecond / floorPerSecond;
    printRate(what, rate);
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    const int sessions = argc > 2 ? std::atoi(argv[2]) : 32;
    const int statements = argc > 3 ? std::atoi(argv[3]) : 2000;
    if (argc > 4) {
        gatewayProgram = argv[4];
    }
    std::printf("program: %s\n", gatewayProgram.c_str());

    const base::TemporaryFolder work("gateway-bench");
    const std::filesystem::path database = work.path() / "big.db";
    auto start = Clock::now();
    makeTable(database, rows);
    std::printf("table: %ld rows of 4 columns made in %.2f s\n", rows, secondsSince(start));

    // The floor's peer is forked before any thread of this process exists.
    EchoPeer echo;

    const std::filesystem::path config = work.path() / "gateway.toml";
    std::ofstream(config) << "port = 0\nencoding = \"UTF-8\"\nmax_sessions = " << sessions + 8
                          << "\n[sources.big]\nsqlite = \"" << database.string() << "\"\n";
    const std::unique_ptr<bench::GatewayChild> child = startGateway(config);
    const long idleKib = bench::peakKib(child->pid());
    // The same gateway over TLS, on the same file.
    const gateway::testing_support::TestCertificates pki(work.path() / "pki");
    const std::filesystem::path tlsConfig = work.path() / "gateway-tls.toml";
    std::ofstream(tlsConfig) << "port = 0\nencoding = \"UTF-8\"\nmax_sessions = " << sessions + 8
                             << "\ntls_cert = \"" << pki.file("gateway.pem") << "\"\ntls_key = \""
                             << pki.file("gateway.key") << "\"\n[sources.big]\nsqlite = \""
                             << database.string() << "\"\n";
    const std::unique_ptr<bench::GatewayChild> tlsChild = startGateway(tlsConfig);
    const base::TlsContext tlsContext =
        base::TlsContext::client(base::TlsContext::Check::Verify, pki.file("ca.pem"), {}, {});

    const std::string query = "SELECT id, name, price, note FROM big";
    const std::string queryWithoutReal = "SELECT id, name, note FROM big";
    const std::filesystem::path input = work.path() / "query.sql";
    std::ofstream(input) << query << ";\n";
    const std::filesystem::path ini = work.path() / "odbc.ini";
    std::ofstream(ini) << "[bench]\nDriver=" << gateway::SqliteDriver::locate("").string()
                       << "\nDatabase=" << database.string()
                       << "\nStepAPI=1\nJournalMode=WAL\nTimeout=5000\n";

    // (a) one large answer, each way, best of three to damp the shared machine's noise.
    double gatewaySeconds = 1e9;
    double gatewayCpu = 1e9;
    double withoutRealCpu = 1e9;
    double tlsSeconds = 1e9;
    std::size_t lines = 0;
    std::size_t tlsLines = 0;
    ToolRun isql{1e9, 0, 0};
    ToolRun shell{1e9, 0, 0};
    long clientKib = 0;
    for (int round = 0; round < 3; ++round) {
        {
            auto net = openSession(child->port());
            const double cpu = bench::cpuSeconds(child->pid());
            start = Clock::now();
            net->Send(query);
            net->Rece();
            gatewaySeconds = std::min(gatewaySeconds, secondsSince(start));
            gatewayCpu = std::min(gatewayCpu, bench::cpuSeconds(child->pid()) - cpu);
            lines = net->get_list.size();
            net->DisConnect();
        }
        {
            auto net = openSession(child->port());
            const double cpu = bench::cpuSeconds(child->pid());
            net->Send(queryWithoutReal);
            net->Rece();
            withoutRealCpu = std::min(withoutRealCpu, bench::cpuSeconds(child->pid()) - cpu);
            if (net->get_list.size() != static_cast<std::size_t>(rows) * 3 + 2) {
                die("the answer without the REAL column has " +
                    std::to_string(net->get_list.size()) + " lines");
            }
            net->DisConnect();
        }
        {
            auto net = openSession(tlsChild->port(), pki.file("ca.pem"));
            start = Clock::now();
            net->Send(query);
            net->Rece();
            tlsSeconds = std::min(tlsSeconds, secondsSince(start));
            tlsLines = net->get_list.size();
            net->DisConnect();
        }
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        clientKib = self.ru_maxrss;
        const ToolRun isqlRun =
            runTool({"isql", "-b", "-d,", "bench"}, input, {"ODBCINI=" + ini.string()});
        if (isqlRun.seconds < isql.seconds) {
            isql = isqlRun;
        }
        const ToolRun shellRun = runTool({"sqlite3", "-batch", database.string()}, input, {});
        if (shellRun.seconds < shell.seconds) {
            shell = shellRun;
        }
    }
    if (tlsLines != lines) {
        die("the answer over TLS has " + std::to_string(tlsLines) + " lines, not " +
            std::to_string(lines));
    }
    if (lines != static_cast<std::size_t>(rows) * 4 + 2) {
        die("the gateway's answer has " + std::to_string(lines) + " lines, not " +
            std::to_string(rows * 4 + 2));
    }
    std::printf("large answer: %ld rows x 4 columns, best of 3\n", rows);
    std::printf("  gateway + NetWork: %.3f s (%zu body lines)\n", gatewaySeconds, lines);
    std::printf(
        "  gateway processor time: %.3f us a row (%.3f s); without the REAL column %.3f us a "
        "row\n",
        gatewayCpu * 1e6 / static_cast<double>(rows), gatewayCpu,
        withoutRealCpu * 1e6 / static_cast<double>(rows));
    std::printf("  gateway + NetWork over TLS: %.3f s, %.2f of plain TCP (target: at most 1.3)\n",
                tlsSeconds, tlsSeconds / gatewaySeconds);
    std::printf("  isql -b -d, (StepAPI=1): %.3f s (%ld lines), peak %ld KiB\n", isql.seconds,
                isql.lines, isql.peakKib);
    std::printf("  sqlite3 shell: %.3f s (%ld lines), peak %ld KiB\n", shell.seconds, shell.lines,
                shell.peakKib);
    std::printf(
        "  ratio gateway / isql: %.2f, gateway / sqlite3: %.2f (target: at most 1.0 "
        "against isql)\n",
        gatewaySeconds / isql.seconds, gatewaySeconds / shell.seconds);
    std::printf(
        "  gateway peak memory: %ld KiB idle, %ld KiB after the large answers; the "
        "bench process (NetWork's answer list): %ld KiB\n",
        idleKib, bench::peakKib(child->pid()), clientKib);

    // (b) concurrent sessions of small statements: the floor and the gateway take turns, round
    // after round, the order rotating, so that a change in the machine's load meets them all;
    // the figures are medians over the rounds, each ratio of a round against that round's
    // floor.
    std::printf(
        "concurrent sessions: %d sessions x %d requests (\"$tran1\"), medians of %d rounds\n",
        sessions, statements, kSessionRounds);
    const auto lookupStatement = [&](std::mt19937& random) {
        return "select id, name, price, note from big where id = " +
               std::to_string(std::uniform_int_distribution<long>(1, rows)(random));
    };
    const auto selectOne = [](std::mt19937&) { return std::string("select 1"); };
    std::vector<Rate> floors;
    std::vector<Rate> ones;
    std::vector<Rate> lookups;
    for (int round = 0; round < kSessionRounds; ++round) {
        for (int k = 0; k < 3; ++k) {
            switch ((round + k) % 3) {
                case 0:
                    floors.push_back(measure(echo.port(), sessions, statements, 4, selectOne));
                    break;
                case 1:
                    ones.push_back(measure(child->port(), sessions, statements, 4, selectOne,
                                           nullptr, child->pid()));
                    break;
                default:
                    lookups.push_back(measure(child->port(), sessions, statements, 7,
                                              lookupStatement, nullptr, child->pid()));
                    break;
            }
        }
    }
    const Rate floor = medianRate(floors, floors);
    const Rate one = medianRate(ones, floors);
    const Rate lookup = medianRate(lookups, floors);
    printRate("loopback floor (echo)", floor);
    printRate("gateway select 1", one);
    printRate("gateway pk lookup", lookup);
    const Rate tlsOne = measure(
        tlsChild->port(), sessions, statements, 4,
        [](std::mt19937&) { return std::string("select 1"); }, &tlsContext);
    printRate("gateway TLS select 1", tlsOne, floor.perSecond);
    const Rate tlsLookup = measure(
        tlsChild->port(), sessions, statements, 7,
        [&](std::mt19937& random) {
            return "select id, name, price, note from big where id = " +
                   std::to_string(std::uniform_int_distribution<long>(1, rows)(random));
        },
        &tlsContext);
    printRate("gateway TLS pk lookup", tlsLookup, floor.perSecond);
    std::printf(
        "  TLS against plain TCP: select 1 takes %.2f times as long, pk lookups %.2f (target: "
        "at most 1.5)\n",
        one.perSecond / tlsOne.perSecond, lookup.perSecond / tlsLookup.perSecond);
    std::printf("  targets: select 1 at least 0.8 of the floor, pk lookups at least 0.65\n");
    std::printf("  gateway peak memory after the sessions: %ld KiB\n",
                bench::peakKib(child->pid()));

    // Idle sessions in a gateway of their own, which has served nothing before: its resident
    // memory for each, after one lookup each.
    {
        const std::filesystem::path idleConfig = work.path() / "gateway-idle.toml";
        std::ofstream(idleConfig) << "port = 0\nencoding = \"UTF-8\"\nmax_sessions = "
                                  << kIdleSessions + 8 << "\n[sources.big]\nsqlite = \""
                                  << database.string() << "\"\n";
        const std::unique_ptr<bench::GatewayChild> idleChild = startGateway(idleConfig);
        std::vector<std::unique_ptr<LineSocket>> idle;
        // The first session brings what every one shares (the library's caches of the schema).
        idle.push_back(openLineSession(idleChild->port(), nullptr));
        idle.back()->send("$tran1\r\nselect id, name, price, note from big where id = 1\r\n");
        idle.back()->readAnswer();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long before = bench::residentKib(idleChild->pid());
        for (int n = 1; n <= kIdleSessions; ++n) {
            idle.push_back(openLineSession(idleChild->port(), nullptr));
            idle.back()->send("$tran1\r\nselect id, name, price, note from big where id = " +
                              std::to_string(n + 1) + "\r\n");
            if (idle.back()->readAnswer() != 7) {
                die("an idle session's lookup did not answer one row");
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long after = bench::residentKib(idleChild->pid());
        std::printf(
            "  resident memory of an idle session (after one lookup): %.1f KiB (%d "
            "sessions)\n",
            static_cast<double>(after - before) / kIdleSessions, kIdleSessions);
        for (const auto& session : idle) {
            session->send("$dis\r\n");
        }
    }

    // (d) a long heading against a long value.
    const HeadingFigures longFigures = measureHeading(child->pid(), child->port());
    std::printf("long heading against long value: %zu bytes each, %d turns of %d requests\n",
                kLongText, kHeadingTurns, kHeadingRequests);
    std::printf("  value:   %.3f ms a request, gateway processor time %.3f ms\n",
                longFigures.value.wallMs, longFigures.value.cpuMs);
    std::printf("  heading: %.3f ms a request, gateway processor time %.3f ms\n",
                longFigures.heading.wallMs, longFigures.heading.cpuMs);
    std::printf("  heading / value: %.2f in time, %.2f in processor time (target: at most 1)\n",
                longFigures.heading.wallMs / longFigures.value.wallMs,
                longFigures.heading.cpuMs / longFigures.value.cpuMs);
    return 0;
}
