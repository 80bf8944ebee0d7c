/*
 * Starts the child with its standard output and standard error each on a pipe, and reads both from
 * one poll loop, so that neither can fill up and block the child while the other is being read.
 * The loop ends when both pipes have closed or the deadline has passed; the child is then reaped
 * and its status decoded. A failed pipe or start throws, while a timeout is reported in the
 * result.
 */
#include "launcher/tests/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/file_descriptor.h"

extern char** environ;

namespace launcher::testing {
namespace {

using platform::FileDescriptor;

void makePipe(FileDescriptor& readEnd, FileDescriptor& writeEnd) {
    int fds[2];
    // Close-on-exec keeps these descriptors out of the started program; the copies that dup2 makes
    // for its standard streams lose the flag and stay open.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("child process: pipe failed: ") +
                                 std::strerror(errno));
    }
    readEnd = FileDescriptor(fds[0]);
    writeEnd = FileDescriptor(fds[1]);
}

// Drops every inherited variable named in `changes`, then adds back those with a value: {A: "1",
// B: nullopt} removes A and B and appends "A=1".
std::vector<std::string> mergedEnvironment(
    const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (!changes.contains(name)) {
            result.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            result.push_back(name + "=" + *value);
        }
    }
    return result;
}

}  // namespace

ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::map<std::string, std::optional<std::string>>& environment,
                     std::chrono::milliseconds timeLimit) {
    FileDescriptor outRead, outWrite, errRead, errWrite;
    makePipe(outRead, outWrite);
    makePipe(errRead, errWrite);

    // Owns the strings that argv points into, so it must not change once the pointers are taken.
    std::vector<std::string> argStorage = {program};
    argStorage.insert(argStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argStorage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStorage = mergedEnvironment(environment);
    std::vector<char*> envp;
    for (std::string& entry : envStorage) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the message uses that and not errno.
    if (spawned != 0) {
        throw std::runtime_error("child process: cannot start " + program + ": " +
                                 std::strerror(spawned));
    }
    // While this process held a write end, read would never report end of file and the loop would
    // run until the deadline.
    outWrite = FileDescriptor();
    errWrite = FileDescriptor();

    ChildResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.standardOutput, &result.standardError};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report POLLHUP without POLLIN; the read below then returns 0.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // poll ignores entries with a negative descriptor.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal, as after a timeout, keeps exitStatus at -1.
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace launcher::testing
