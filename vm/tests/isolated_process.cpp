/*
 * Forks a child for a test body and collects what it sends through two pipes, one for the returned
 * text and one for stderr. The parent drains both together, so that neither can fill up and block
 * the child, then reaps it and translates its status. The parent must close its own write ends
 * first, or the end of file that stops the loop would never come.
 */
#include "isolated_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vm::test {
namespace {

constexpr int kChildTimeoutMs = 30000;

// A write may take only part of the text, so the rest is sent again from `done`. On an error it
// gives up silently and the report stays short.
void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

IsolatedResult runIsolated(const std::function<std::string()>& body) {
    int report[2];
    int errors[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) {
        // -1000 lies outside both exit statuses (0 to 255) and negated signal numbers.
        return {-1000, "", "pipe failed"};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(errors[1], STDERR_FILENO);
        std::string text;
        try {
            text = body();
        } catch (const std::exception& e) {
            text = std::string("exception: ") + e.what();
        }
        // Sent before _exit, which flushes no stdio buffers copied from the parent, so pending
        // test output is not printed twice.
        writeAll(report[1], text);
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(errors[1]);
    IsolatedResult result;
    pollfd fds[2] = {{report[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        // The limit restarts with each poll: it bounds 30 seconds of silence, not the whole run.
        const int ready = ::poll(fds, 2, kChildTimeoutMs);
        if (ready <= 0) {
            // A hung child must not hold the test run: end it and say so.
            timedOut = ready == 0;
            ::kill(child, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll ignores a negative descriptor, so the finished pipe drops out while the
                // other goes on.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.report : result.errors)
                    .append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) {
            ::close(fd.fd);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (timedOut) {
        result.errors += "\n(the child did not end within " + std::to_string(kChildTimeoutMs) +
                         " ms and was killed)";
    }
    // exit(7) gives 7; an end by SIGKILL gives -9.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return result;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace vm::test
