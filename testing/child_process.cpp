/*
 * Starts a program with pipes on its standard streams, feeds it input, collects its output under a
 * deadline and reaps it. The constructor prepares pipes, arguments and environment, spawns the
 * child and keeps just the parent's pipe ends. readLine gathers standard output in outBuffer_, and
 * finish takes over what is left there before it reads on, so a test may read lines first and
 * finish afterwards. A pid_ or descriptor of -1 means that nothing is owned; release, the moves
 * and finish rely on this to avoid closing, signalling or reaping twice.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "base/errno_text.h"

extern char** environ;

namespace testsupport {
namespace {

// The default argument reads errno at the point of the call, so call this before any cleanup that
// could change errno. Functions that return their error number pass it instead.
std::runtime_error systemError(const std::string& what, int error = errno) {
    return std::runtime_error(what + ": " + base::errnoText(error));
}

void closeFd(int& fd) noexcept {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds and stops at 0, because a negative timeout would make poll
// wait for ever.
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
    // An interrupted read counts as still open, so the caller polls again; the end of the stream
    // and other errors both give false, and the caller closes the descriptor.
    return n < 0 && errno == EINTR;
}

std::string nameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// This process's environment changed by `changes` (NAME=value sets, NAME= removes).
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = nameOf(text);
        bool changed = false;
        for (const std::string& change : changes) {
            changed = changed || nameOf(change) == name;
        }
        if (!changed) {
            result.push_back(text);
        }
    }
    // With PATH=/bin inherited, the change "PATH=" drops it above and is not added here: '=' is at
    // 4, and 4 + 1 equals the size 5. "PATH=/x" has size 7 and is added.
    for (const std::string& change : changes) {
        const std::size_t equals = change.find('=');
        if (equals != std::string::npos && equals + 1 < change.size()) {
            result.push_back(change);
        }
    }
    return result;
}

// The result points into the strings themselves, so `strings` must outlive it and stay unchanged.
// The closing null pointer marks the end of the list for exec.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (std::string& text : strings) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// The spawn settings, released at the end of the scope.
struct SpawnSettings {
    SpawnSettings() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSettings() {
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

}  // namespace

std::string findProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    // Tests read PATH on their main thread, before they start anything.
    const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe)
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty entry in PATH, as in "/bin::/usr/bin", stands for the current folder.
        std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env,
                           const std::filesystem::path& stderrFile) {
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int errFile = -1;
    auto closeAll = [&] {
        for (int* fd : {&inPipe[0], &inPipe[1], &outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1],
                        &errFile}) {
            closeFd(*fd);
        }
    };
    // Close-on-exec keeps the parent's ends out of the child; a child holding the write end of its
    // own input would never see that input end.
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
        (stderrFile.empty() && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
        // Built before closeAll, since close may overwrite errno.
        const auto error = systemError("cannot make the pipes for " + program);
        closeAll();
        throw error;
    }
    if (!stderrFile.empty()) {
        errFile = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (errFile < 0) {
            const auto error = systemError("cannot create " + stderrFile.string());
            closeAll();
            throw error;
        }
    }
    std::vector<std::string> argStorage = {program};
    argStorage.insert(argStorage.end(), args.begin(), args.end());
    std::vector<std::string> envStorage = mergedEnvironment(env);
    std::vector<char*> argv = pointers(argStorage);
    std::vector<char*> envp = pointers(envStorage);

    // A child that stops reading must not make the test die of SIGPIPE; the
    // child itself starts with the default action.
    ::signal(SIGPIPE, SIG_IGN);
    // dup2 leaves close-on-exec off on the copies, so the child keeps its three standard streams
    // while the original descriptors close at exec.
    SpawnSettings settings;
    ::posix_spawn_file_actions_adddup2(&settings.actions, inPipe[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&settings.actions, outPipe[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&settings.actions, errFile >= 0 ? errFile : errPipe[1],
                                       STDERR_FILENO);
    // exec leaves ignored signals ignored, hence the explicit reset.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&settings.attributes, &defaults);
    ::posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETSIGDEF);
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &settings.actions,
                                      &settings.attributes, argv.data(), envp.data());
    // posix_spawn returns its error number, so errno is not consulted here.
    if (spawned != 0) {
        pid_ = -1;
        closeAll();
        throw systemError("cannot start " + program, spawned);
    }
    // Taking the parent's ends out leaves -1 behind, so closeAll closes just the child's ends. If
    // the parent kept outPipe[1] or errPipe[1] open, reading would never reach the end of the
    // stream.
    in_ = std::exchange(inPipe[1], -1);
    out_ = std::exchange(outPipe[0], -1);
    err_ = std::exchange(errPipe[0], -1);
    closeAll();
}

ChildProcess::~ChildProcess() noexcept {
    release();
}

// The source is left with -1 everywhere, so its destructor neither closes nor kills what moved.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      outBuffer_(std::exchange(other.outBuffer_, {})) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        in_ = std::exchange(other.in_, -1);
        out_ = std::exchange(other.out_, -1);
        err_ = std::exchange(other.err_, -1);
        outBuffer_ = std::exchange(other.outBuffer_, {});
    }
    return *this;
}

void ChildProcess::release() noexcept {
    closeFd(in_);
    closeFd(out_);
    closeFd(err_);
    // kill takes 0 and negative ids as groups of processes, so -1 must not reach it. Waiting after
    // SIGKILL removes the zombie.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

ChildProcess::Result ChildProcess::run(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const std::vector<std::string>& env,
                                       std::chrono::milliseconds limit) {
    ChildProcess child(program, args, env);
    return child.finish(limit);
}

// write may take just a part of the text, so the loop goes on from `done`. It waits without a time
// limit while the pipe is full; a child that closed its input leads to an exception, as SIGPIPE is
// ignored.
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

void ChildProcess::sendSignal(int number) {
    if (pid_ > 0) {
        ::kill(pid_, number);
    }
}

void ChildProcess::closeInput() {
    closeFd(in_);
}

// With "a\nb" buffered, this returns "a" and keeps "b". Text without a line feed stays for the
// next call or for finish, also after a timeout or the end of the output.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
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
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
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
    result.out = std::exchange(outBuffer_, {});
    // Both pipes are watched together, because a child blocked on one full pipe may never get to
    // end the other. poll skips negative descriptors and sets their revents to 0, so a closed
    // stream is not read.
    while ((out_ >= 0 || err_ >= 0) && Clock::now() < deadline) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        if (fds[0].revents != 0 && !readSome(out_, result.out)) {
            closeFd(out_);
        }
        if (fds[1].revents != 0 && !readSome(err_, result.err)) {
            closeFd(err_);
        }
    }
    closeFd(out_);
    closeFd(err_);
    if (pid_ <= 0) {
        return result;
    }
    int status = 0;
    bool ended = false;
    // waitpid comes before the check of the time: a child that has already ended is collected
    // normally even when reading used up the limit, for example because a grandchild held a pipe
    // open.
    while (!ended) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            ended = true;
        } else if (done < 0 && errno != EINTR) {
            pid_ = -1;
            return result;
        } else if (Clock::now() >= deadline) {
            break;
        } else {
            ::usleep(2000);
        }
    }
    if (!ended) {
        result.timedOut = true;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // The system may reuse a reaped pid, so later calls of sendSignal and release must not see it.
    pid_ = -1;
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace testsupport
