// Prints the connection object's figures: (a) round trips of a small request with a one-line
// answer, (b) an answer of 1,000,000 body lines of about 40 bytes, read by NetWork and by a
// plain socket reader that only counts lines, against the same loopback gateway.
//
// Usage: network_bench [round trips] [body lines] [rounds]

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "network.h"

namespace {

using Clock = std::chrono::steady_clock;

// A file descriptor owned for the benchmark's lifetime.
class Fd {
public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::exit(1);
}

Fd listenLoopback(std::uint16_t& port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) < 0 ||
        ::listen(fd.get(), 8) < 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        die("listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

void sendAll(int fd, const std::string& bytes) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t sent = ::send(fd, data, left, MSG_NOSIGNAL);
        if (sent <= 0) {
            return;
        }
        data += sent;
        left -= static_cast<size_t>(sent);
    }
}

// The benchmark's gateway: a probe listener that gives the session port, and a session
// listener that answers each two-line request ("$tran1" and a statement) with a one-line answer,
// except the statement "big", which gets the large answer. One session at a time.
class BenchGateway {
public:
    explicit BenchGateway(std::string bigAnswer) : bigAnswer_(std::move(bigAnswer)) {
        probe_ = listenLoopback(probePort_);
        session_ = listenLoopback(sessionPort_);
        thread_ = std::thread([this] { run(); });
    }
    ~BenchGateway() {
        stop_ = true;
        ::shutdown(probe_.get(), SHUT_RDWR);
        ::shutdown(session_.get(), SHUT_RDWR);
        thread_.join();
    }
    std::uint16_t port() const { return probePort_; }

private:
    void run() {
        while (!stop_) {
            Fd probe(::accept4(probe_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (probe.get() < 0) {
                return;
            }
            sendAll(probe.get(), std::to_string(sessionPort_) + "\r\n");
            Fd session(::accept4(session_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (session.get() < 0) {
                return;
            }
            serve(session.get());
        }
    }

    void serve(int fd) {
        std::string pending;
        std::vector<std::string> lines;
        char buffer[4096];
        for (;;) {
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return;
            }
            pending.append(buffer, static_cast<size_t>(got));
            size_t at;
            while ((at = pending.find("\r\n")) != std::string::npos) {
                lines.push_back(pending.substr(0, at));
                pending.erase(0, at + 2);
            }
            while (lines.size() >= 2) {
                if (lines[0] == "$dis") {
                    return;
                }
                bool big = lines[1] == "big";
                lines.erase(lines.begin(), lines.begin() + 2);
                sendAll(fd, big ? bigAnswer_ : std::string("1\r\nrow 1\r\n$ENDLINE$\r\n"));
            }
            if (lines.size() == 1 && lines[0] == "$dis") {
                return;
            }
        }
    }

    std::string bigAnswer_;
    Fd probe_;
    Fd session_;
    std::uint16_t probePort_ = 0;
    std::uint16_t sessionPort_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string makeBigAnswer(int lines) {
    std::string answer = std::to_string(lines) + "\r\n";
    answer.reserve(static_cast<size_t>(lines) * 42 + 32);
    char line[64];
    for (int i = 0; i < lines; ++i) {
        // 40 bytes of text, then CR LF.
        std::snprintf(line, sizeof line, "%08d, value %08d, text abcdefghijk\r\n", i, i * 7);
        answer += line;
    }
    answer += "$ENDLINE$\r\n";
    return answer;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void connectOrDie(NetWork& net, std::uint16_t port) {
    net.ServerName = "127.0.0.1";
    net.ServerPort = port;
    if (!net.NConnect("bench/@bench")) {
        std::exit(1);
    }
}

Fd connectLoopback(std::uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd.get() < 0 ||
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        die("connect to 127.0.0.1");
    }
    return fd;
}

// The plain reader: the handshake and the request written by hand, then recv into one buffer
// and count line feeds until the terminator's has arrived; no line is kept or converted.
double plainRead(std::uint16_t port, long expectedLineFeeds) {
    Fd probe = connectLoopback(port);
    char buffer[65536];
    std::string portLine;
    while (portLine.find('\n') == std::string::npos) {
        ssize_t got = ::recv(probe.get(), buffer, sizeof buffer, 0);
        if (got <= 0) {
            die("read the session port");
        }
        portLine.append(buffer, static_cast<size_t>(got));
    }
    Fd session = connectLoopback(static_cast<std::uint16_t>(std::atoi(portLine.c_str())));
    const auto start = Clock::now();
    sendAll(session.get(), "$tran1\r\nbig\r\n");
    long lineFeeds = 0;
    while (lineFeeds < expectedLineFeeds) {
        ssize_t got = ::recv(session.get(), buffer, sizeof buffer, 0);
        if (got <= 0) {
            die("read the answer");
        }
        lineFeeds += std::count(buffer, buffer + got, '\n');
    }
    const double elapsed = seconds(Clock::now() - start);
    sendAll(session.get(), "$dis\r\n");
    return elapsed;
}

// Reads the large answer twice on one session: on a fresh NetWork, and again once the answer
// list has grown to its size (the client keeps one NetWork for its whole life).
struct NetWorkTimes {
    double fresh;
    double again;
};

NetWorkTimes netWorkRead(std::uint16_t port, int lines) {
    NetWork net;
    connectOrDie(net, port);
    net.Rece();
    NetWorkTimes times{};
    for (double* slot : {&times.fresh, &times.again}) {
        const auto start = Clock::now();
        net.Send("big");
        net.Rece();
        *slot = seconds(Clock::now() - start);
        if (net.get_list.size() != static_cast<size_t>(lines)) {
            std::fprintf(stderr, "NetWork read %zu lines, expected %d\n", net.get_list.size(),
                         lines);
            std::exit(1);
        }
    }
    net.DisConnect();
    return times;
}

double roundTrips(std::uint16_t port, int count) {
    NetWork net;
    connectOrDie(net, port);
    net.Rece();
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        net.Send("select 1");
        net.Rece();
        if (net.get_list.size() != 1 || net.get_list[0] != "row 1") {
            std::fprintf(stderr, "round trip %d: unexpected answer\n", i);
            std::exit(1);
        }
    }
    const double elapsed = seconds(Clock::now() - start);
    net.DisConnect();
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    const int trips = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 1000000;
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const std::string big = makeBigAnswer(lines);
    const double mib = static_cast<double>(big.size()) / (1024.0 * 1024.0);
    BenchGateway gateway(big);

    // "close" lines from DisConnect go to standard output; the figures go to standard error.
    double bestTrip = 1e9;
    double bestNet = 1e9;
    double bestAgain = 1e9;
    double bestPlain = 1e9;
    // The ratio of each round's own plain and NetWork reads, which run a moment apart: on a
    // shared machine its median moves less than the ratio of two bests taken rounds apart.
    std::vector<double> freshRatios;
    std::vector<double> againRatios;
    for (int r = 0; r < repeats; ++r) {
        bestTrip = std::min(bestTrip, roundTrips(gateway.port(), trips));
        const double plain = plainRead(gateway.port(), lines + 2L);
        bestPlain = std::min(bestPlain, plain);
        const NetWorkTimes times = netWorkRead(gateway.port(), lines);
        bestNet = std::min(bestNet, times.fresh);
        bestAgain = std::min(bestAgain, times.again);
        freshRatios.push_back(plain / times.fresh);
        againRatios.push_back(plain / times.again);
    }
    std::fprintf(stderr, "best of %d runs, answer of %d lines = %.1f MiB\n", repeats, lines, mib);
    std::fprintf(stderr, "(a) round trip, %d requests: %.0f requests/s (%.1f us each)\n", trips,
                 trips / bestTrip, bestTrip / trips * 1e6);
    std::fprintf(stderr, "(b) NetWork::Rece, fresh list: %.0f lines/s, %.1f MiB/s\n",
                 lines / bestNet, mib / bestNet);
    std::fprintf(stderr, "    NetWork::Rece, list grown:  %.0f lines/s, %.1f MiB/s\n",
                 lines / bestAgain, mib / bestAgain);
    std::fprintf(stderr, "    plain line counter:         %.0f lines/s, %.1f MiB/s\n",
                 lines / bestPlain, mib / bestPlain);
    std::fprintf(stderr,
                 "    NetWork / plain: %.2f fresh, %.2f grown (target: fresh at least 0.80)\n",
                 bestPlain / bestNet, bestPlain / bestAgain);
    std::fprintf(stderr, "    NetWork / plain, median of the %d rounds: %.2f fresh, %.2f grown\n",
                 repeats, median(freshRatios), median(againRatios));
    return 0;
}
