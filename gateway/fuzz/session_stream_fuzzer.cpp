// Feeds arbitrary bytes, as everything a client sends on its session connection, to a real
// Session on one end of a socket pair, with a SQLite source made afresh for each input. The
// first byte chooses the wire's character set and whether the stream begins with a login
// that the gateway admits (so that the rest is read before or after login); the rest is the
// stream, after which the client closes its side.
//
// What must hold: the session ends by itself once the stream has ended; everything it writes
// is whole answers (a count line that is a decimal integer, body lines, the terminator), each
// line ending in CR LF; after the admitted login the first answer is no refusal.

#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/integer_text.h"
#include "base/temporary_folder.h"
#include "gateway/auth/login_throttle.h"
#include "gateway/log/log_text.h"
#include "gateway/server/gateway_metrics.h"
#include "gateway/server/session.h"
#include "gateway/tests/socket_pair.h"
#include "testing/fuzz_check.h"

namespace {

constexpr std::string_view kLogin = "$ncon\r\nAdmin/@db\r\n";

struct Place {
    Place() { spdlog::set_level(spdlog::level::off); }
    base::TemporaryFolder folder{"session-fuzz"};
};

std::shared_ptr<const gateway::GatewaySnapshot> snapshotFor(const Place& place,
                                                            const char* encoding) {
    auto snapshot = std::make_shared<gateway::GatewaySnapshot>();
    gateway::GatewayConfig& config = snapshot->config;
    config.encoding = encoding;
    config.dataDir = place.folder.path();
    config.loginTimeout = std::chrono::seconds(5);
    // A statement the input makes endless (a recursive query) ends within the run.
    config.statementTimeout = std::chrono::milliseconds(200);
    config.maxStatementBytes = 4096;
    gateway::DataSource source;
    source.kind = gateway::DataSource::Kind::SqliteFile;
    source.target = (place.folder / "fuzz.db").string();
    snapshot->sources.emplace("db", std::move(source));
    return snapshot;
}

// What the session wrote, for the log of a failing input.
std::string_view sessionOutput;

void check(bool holds) {
    if (!holds) {
        std::fprintf(stderr, "the session wrote:\n%.*s\n", static_cast<int>(sessionOutput.size()),
                     sessionOutput.data());
    }
    testsupport::fuzzCheck(holds);
}

// The answers in `out`, checked whole; returns their bodies' first lines.
std::vector<std::string> firstBodyLines(std::string_view out) {
    std::vector<std::string> first;
    std::vector<std::string_view> lines;
    while (!out.empty()) {
        const std::size_t end = out.find("\r\n");
        check(end != std::string_view::npos);
        const std::string_view line = out.substr(0, end);
        check(line.find_first_of("\r\n") == std::string_view::npos);
        lines.push_back(line);
        out.remove_prefix(end + 2);
    }
    std::size_t i = 0;
    while (i < lines.size()) {
        check(base::parseInt32(lines[i]).has_value());
        const std::size_t bodyStart = ++i;
        while (i < lines.size() && lines[i] != "$ENDLINE$") {
            ++i;
        }
        check(i < lines.size());
        first.emplace_back(i > bodyStart ? lines[bodyStart] : "");
        ++i;
    }
    return first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Place place;
    if (size == 0) {
        return 0;
    }
    const bool login = (data[0] & 1) != 0;
    const char* encoding = (data[0] & 2) != 0 ? "CP932" : "UTF-8";
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::remove(place.folder / (std::string("fuzz.db") + suffix));
    }
    std::string input = login ? std::string(kLogin) : std::string();
    input.append(reinterpret_cast<const char*>(data) + 1, size - 1);

    auto [served, client] = gateway::connectedSocketPair();
    gateway::GatewayMetrics metrics;
    gateway::LoginThrottle logins(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    gateway::WarningLimiter warnings("session under fuzzing");
    gateway::Session session(std::move(served), snapshotFor(place, encoding), logins, warnings,
                             metrics);
    // The socket stays open until the session object goes: run()'s return is the end, told
    // through a pipe that the client waits on beside the socket.
    int endPipe[2];
    testsupport::fuzzCheck(::pipe(endPipe) == 0);
    std::thread serving([&session, end = endPipe[1]] {
        session.run();
        const char byte = 0;
        testsupport::fuzzCheck(::write(end, &byte, 1) == 1);
    });

    // The client writes while it reads, so that neither end waits on a full buffer.
    std::string out;
    std::size_t written = 0;
    bool writing = true;
    bool over = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        pollfd entries[2] = {{client.fd(), static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0},
                             {endPipe[0], POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A session that neither answers nor ends within the deadline fails.
        testsupport::fuzzCheck(left.count() > 0);
        const int ready = ::poll(entries, over ? 1 : 2, over ? 0 : static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (entries[1].revents != 0) {
            over = true;  // what it wrote is all in the socket now
        }
        const short events = entries[0].revents;
        if (ready <= 0 || (over && (events & POLLIN) == 0)) {
            if (over) {
                break;
            }
            continue;
        }
        if (writing && (events & POLLOUT) != 0) {
            const ssize_t n = ::send(client.fd(), input.data() + written, input.size() - written,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                writing = false;  // the session has closed its side
            }
            if (written == input.size()) {
                ::shutdown(client.fd(), SHUT_WR);
                writing = false;
            }
        }
        if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[8192];
            const ssize_t n = ::recv(client.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                out.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                break;
            }
        }
    }
    serving.join();
    ::close(endPipe[0]);
    ::close(endPipe[1]);

    sessionOutput = out;
    const std::vector<std::string> first = firstBodyLines(out);
    if (login) {
        check(!first.empty() && first.front() != "ERROR");
    }
    return 0;
}
