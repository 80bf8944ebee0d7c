/*
 * Starts a program with pipes on its standard streams, and gives tests a temporary folder. The
 * constructor forks and keeps the parent's pipe ends; readLine hands out output through
 * outBuffer_, and finish takes over what that buffer still holds, drains the streams and reaps the
 * child. A descriptor of -1 means closed and a pid_ of -1 means reaped, so the destructor knows
 * what is left to clean up.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

std::runtime_error systemError(const std::string& what) {
    char buffer[256];
    return std::runtime_error(what + ": " + ::strerror_r(errno, buffer, sizeof buffer));
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as no limit at all; past the deadline it
// gives 0, and poll only looks.
int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what is there into `into`; false at the end of the stream.
bool readSome(int fd, std::string& into) {
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // A read interrupted by a signal is not the end, so the caller polls again; 0 bytes or another
    // error is.
    return n < 0 && errno == EINTR;
}

}  // namespace

TempFolder::TempFolder() {
    // mkdtemp writes the real name over the six X characters in place, so it needs a string it can
    // change.
    std::string pattern = (std::filesystem::temp_directory_path() / "client-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw systemError("cannot make a temporary folder from " + pattern);
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // With an error_code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env,
                           const std::filesystem::path& stderrFile) {
    int inPipe[2];
    int outPipe[2];
    int errPipe[2] = {-1, -1};
    // Close-on-exec keeps the parent's ends out of the new program: holding the write end of its
    // own input, it would never see that input end. The copies dup2 makes lack the flag and stay
    // open.
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
        (stderrFile.empty() && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
        throw systemError("cannot make the pipes for " + program);
    }
    int errFile = -1;
    if (!stderrFile.empty()) {
        errFile = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (errFile < 0) {
            throw systemError("cannot create " + stderrFile.string());
        }
    }
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    // These point into the strings of argv, so argv must stay unchanged until execv.
    std::vector<char*> argvPointers;
    argvPointers.reserve(argv.size() + 1);
    for (std::string& arg : argv) {
        argvPointers.push_back(arg.data());
    }
    argvPointers.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) {
        throw systemError("cannot start " + program);
    }
    // The child never leaves this branch: execv replaces it, or _exit ends it without the parent's
    // exit handlers, and finish then reports 127.
    if (pid_ == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errFile >= 0 ? errFile : errPipe[1], 2);
        // The first '=' splits: "A=b=c" sets A to "b=c". An entry without '=' has an empty value
        // and removes the variable too.
        for (const std::string& entry : env) {
            const std::size_t equals = entry.find('=');
            const std::string name = entry.substr(0, equals);
            const std::string value = equals == std::string::npos ? "" : entry.substr(equals + 1);
            // The forked child has this one thread.
            if (value.empty()) {
                ::unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
            } else {
                ::setenv(name.c_str(), value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
            }
        }
        ::execv(program.c_str(), argvPointers.data());
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    // While the parent held a write end, its own reads would never reach the end of the stream.
    if (errPipe[1] >= 0) {
        ::close(errPipe[1]);
    }
    if (errFile >= 0) {
        ::close(errFile);
    }
    in_ = inPipe[1];
    out_ = outPipe[0];
    err_ = errPipe[0];
    // A child that stops reading must not make the test die of SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
    closeFd(in_);
    closeFd(out_);
    closeFd(err_);
    // After finish has reaped the child pid_ is -1, so no signal goes to a process that may have
    // taken over the number.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// A write may take only part of the text, so the loop goes on from `done`. With SIGPIPE ignored, a
// child that closed its input shows up as an exception here.
void ChildProcess::writeInput(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw systemError("cannot write to the child's standard input");
        }
        done += static_cast<std::size_t>(n);
    }
}

void ChildProcess::closeInput() {
    closeFd(in_);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
        // The buffer comes before the descriptor, so lines already read still come out after the
        // stream ended. From "a\nb" this returns "a" and keeps "b", which finish delivers if no
        // line feed follows.
        const std::size_t end = outBuffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = outBuffer_.substr(0, end);
            outBuffer_.erase(0, end + 1);
            return line;
        }
        if (out_ < 0) {
            return std::nullopt;
        }
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) {
            return std::nullopt;
        }
        if (!readSome(out_, outBuffer_)) {
            closeFd(out_);
        }
    }
}

ChildProcess::Result ChildProcess::finish(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    closeInput();
    Result result;
    result.out = std::move(outBuffer_);
    outBuffer_.clear();
    while ((out_ >= 0 || err_ >= 0) && Clock::now() < deadline) {
        // poll skips a negative descriptor and leaves its revents 0, so a closed stream can stay
        // in the array.
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (::poll(fds, 2, remainingMs(deadline)) <= 0) {
            break;
        }
        if (fds[0].revents != 0 && !readSome(out_, result.out)) {
            closeFd(out_);
        }
        if (fds[1].revents != 0 && !readSome(err_, result.err)) {
            closeFd(err_);
        }
    }
    while (pid_ > 0) {
        int status = 0;
        // WNOHANG keeps the wait within the deadline. A child still running then keeps its pid_,
        // and the destructor kills it.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // A child ended by a signal has no exit status and also gives -1.
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (Clock::now() >= deadline) {
            break;
        }
        ::usleep(2000);
    }
    return result;
}
