#include "program_starter.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/errno_text.h"
#include "base/unique_fd.h"
#include "diagnostic.h"

extern char** environ;

namespace engine {

namespace {

const char kWine[] = "wine";

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// Waits for the child in the background so that its exit status is collected
// the moment it ends, while the caller goes on at once.
void reapWhenDone(pid_t pid) {
    try {
        std::thread([pid] {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error& error) {
        diagnostic::printError("le processus " + std::to_string(pid) +
                               " ne sera pas attendu : " + error.what());
    }
}

}  // namespace

bool ProgramStarter::isWindowsExecutable(const std::string& path) {
    // Non-blocking, so that a FIFO at the path cannot hold the caller up.
    base::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    char mark[2] = {};
    ssize_t got;
    do {
        got = ::read(fd.get(), mark, sizeof mark);
    } while (got < 0 && errno == EINTR);
    return got == 2 && mark[0] == 'M' && mark[1] == 'Z';
}

std::string ProgramStarter::findOnPath(const std::string& name) {
    // The calculator never changes its environment, so no other thread writes
    // it while this reads.
    const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe)
    if (path == nullptr) {
        return {};
    }
    const std::string_view folders = path;
    size_t start = 0;
    for (;;) {
        const size_t end = folders.find(':', start);
        std::string_view folder =
            folders.substr(start, end == std::string_view::npos ? end : end - start);
        // An empty entry of PATH stands for the working directory.
        if (folder.empty()) {
            folder = ".";
        }
        std::string candidate(folder);
        candidate += '/';
        candidate += name;
        if (isExecutableFile(candidate)) {
            return candidate;
        }
        if (end == std::string_view::npos) {
            return {};
        }
        start = end + 1;
    }
}

ProgramStarter::Command ProgramStarter::commandFor(const std::string& path,
                                                   const std::vector<std::string>& arguments) {
    Command command;
    if (isWindowsExecutable(path)) {
        if (std::string wine = findOnPath(kWine); !wine.empty()) {
            command.program = std::move(wine);
            command.argv = {kWine, path};
        }
    }
    if (command.program.empty()) {
        command.program = path;
        command.argv = {path};
    }
    command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
    return command;
}

int ProgramStarter::start(const std::string& path, const std::vector<std::string>& arguments) {
    const Command command = commandFor(path, arguments);
    std::vector<char*> argv;
    for (const std::string& argument : command.argv) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    // posix_spawn, unlike posix_spawnp, takes the program by its path alone:
    // a name without a slash is looked up in the working directory, never in
    // PATH, and no shell ever reads the path.
    pid_t pid = 0;
    const int error =
        posix_spawn(&pid, command.program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        std::string reason = base::errnoText(error);
        if (command.program == path && isWindowsExecutable(path)) {
            reason += " (programme Windows, et wine est introuvable dans PATH)";
        }
        throw std::runtime_error("impossible de lancer \"" + path + "\" : " + reason);
    }
    reapWhenDone(pid);
    return pid;
}

}  // namespace engine
