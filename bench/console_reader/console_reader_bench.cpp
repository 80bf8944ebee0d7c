// Prints how long the console takes to read a statement typed over N lines (an INSERT of N
// rows, one row a line, N from 1,000 to 64,000), beside the window's path for the same text
// (its pieces, each made one request line) and the send of the one request line that both
// make, through the wire's line writer onto a socket whose other end a thread drains. Each
// figure is the best of several rounds; the console's time per line stays flat when its
// reading is linear in N.
//
// Usage: console_reader_bench [ROUNDS]

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/connection/line_writer.h"
#include "client/console/console_buffer.h"
#include "client/session/sql_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// The lines of an INSERT of `rows` rows, one row a line.
std::vector<std::string> insertLines(int rows) {
    std::vector<std::string> lines = {"insert into items (id, name, price) values"};
    for (int row = 1; row <= rows; ++row) {
        lines.push_back("  (" + std::to_string(row) + ", 'item number " + std::to_string(row) +
                        "', " + std::to_string(row % 997) + (row < rows ? ")," : ");"));
    }
    return lines;
}

// The best of `rounds` runs of `work`, in seconds.
double best(int rounds, const std::function<void()>& work) {
    double fastest = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        work();
        fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return fastest;
}

// The console loop's reading: each line trimmed and appended, the ready statements taken.
std::string consoleReads(const std::vector<std::string>& lines) {
    sqlclient::ConsoleBuffer buffer;
    std::string statement;
    for (const std::string& line : lines) {
        const std::string input = sqlclient::trim(line);
        if (input.empty()) {
            continue;
        }
        buffer.append(input);
        while (auto ready = buffer.takeStatement()) {
            statement = std::move(*ready);
        }
    }
    return statement;
}

// The window's path for the lower area's text: its pieces, each trimmed and made one line.
std::string windowReads(const std::string& text) {
    std::string statement;
    for (const std::string& piece : sqlclient::splitPieces(text)) {
        const std::string trimmed = sqlclient::trim(piece);
        if (!trimmed.empty()) {
            statement = sqlclient::oneLine(trimmed);
        }
    }
    return statement;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        std::perror("socketpair");
        return 1;
    }
    std::thread drain([fd = fds[1]] {
        char buffer[1 << 16];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    });
    sqlclient::LineWriter writer(fds[0],
                                 base::TextCodec(base::TextCodec::Direction::FromUtf8, "UTF-8"));

    std::printf("%8s %10s %12s %12s %12s %12s %10s\n", "lines", "bytes", "console ms", "window ms",
                "send ms", "console/line", "ratio");
    for (int rows = 1000; rows <= 64000; rows *= 2) {
        const std::vector<std::string> lines = insertLines(rows);
        std::string text;
        for (const std::string& line : lines) {
            text += line;
            text += '\n';
        }
        std::string fromConsole;
        std::string fromWindow;
        const double console = best(rounds, [&] { fromConsole = consoleReads(lines); });
        const double window = best(rounds, [&] { fromWindow = windowReads(text); });
        const double send = best(rounds, [&] { writer.writeLine(fromConsole); });
        if (fromConsole.empty() || fromWindow.empty() || writer.checkError()) {
            std::fprintf(stderr, "console_reader_bench: no statement was read or sent\n");
            return 1;
        }
        std::printf("%8d %10zu %12.3f %12.3f %12.3f %10.1f ns %9.2fx\n", rows, text.size(),
                    console * 1e3, window * 1e3, send * 1e3, console * 1e9 / rows,
                    console / (window + send));
    }
    writer.close();
    ::close(fds[0]);
    drain.join();
    ::close(fds[1]);
    return 0;
}
