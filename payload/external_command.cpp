/*
 * Runs a child program, collects what it prints through a pipe and turns the way it ended into one
 * number. The steps depend on their order: spawn, close the parent's write end, read to the end of
 * the output, then wait. Failing to start or wait throws, but a non-zero status is returned for
 * the caller to judge.
 */
#include "payload/external_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"
#include "payload/payload_error.h"

extern char** environ;

namespace payload {

namespace {

// Owns the file actions of one spawn.
class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    // A copy would destroy the same file actions twice.
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

ExternalCommand::Result ExternalCommand::run(const std::vector<std::string>& argv) {
    int fds[2];
    // O_CLOEXEC closes the child's copies of both pipe ends when the program starts. The
    // duplicates made on 1 and 2 do not carry the flag and stay open.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw PayloadError(systemErrorText("cannot make a pipe for", argv.at(0), errno));
    }
    base::UniqueFd readEnd(fds[0]);
    base::UniqueFd writeEnd(fds[1]);

    SpawnActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 1);
    ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 2);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        // The pointers lead into argv's own strings, which outlive the spawn.
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
    // posix_spawnp returns the error number instead of setting errno.
    if (spawned != 0) {
        throw PayloadError(systemErrorText("cannot start", argv[0], spawned));
    }
    // While the parent holds a write end, read would not report the end of output and the loop
    // below would hang.
    writeEnd.reset();

    Result result;
    char buffer[4096];
    // Reading comes before waiting: a child that fills the pipe blocks until someone drains it, so
    // waiting first could hang.
    for (;;) {
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw PayloadError(systemErrorText("cannot wait for", argv[0], errno));
        }
    }
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A child killed by signal 9 gives 137.
        result.status = 128 + WTERMSIG(status);
    }
    return result;
}

}  // namespace payload
