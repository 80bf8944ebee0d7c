/*
 * Measures the memory and processor time of other processes. Live ones are read from /proc by pid;
 * finished ones through the usage that wait4 returns when it reaps them. Reaping removes the /proc
 * entry, so the /proc figures must be taken before waitWithUsage is called. runProcess joins the
 * steps for a whole run: spawn, wait, and fill in a ProcessRun.
 */
#include "bench/support/child_usage.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {

namespace {

// A field of /proc/PID/status in kB, such as "VmHWM:"; -1 when it cannot be read.
long statusKib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The field must start the line. strtol skips the padding and stops at the unit, so
        // "VmHWM:   5120 kB" gives 5120.
        if (line.rfind(field, 0) == 0) {
            return std::strtol(line.c_str() + field.size(), nullptr, 10);
        }
    }
    return -1;
}

}  // namespace

// The highest resident size so far, whereas residentKib gives the present one.
long peakKib(pid_t pid) {
    return statusKib(pid, "VmHWM:");
}

long residentKib(pid_t pid) {
    return statusKib(pid, "VmRSS:");
}

// Sums over the threads that exist now; time used by threads already ended is missing, unlike in
// cpuSeconds. Returns -1 when the process has no readable task folder.
double liveThreadsCpuSeconds(pid_t pid) {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    if (error) {
        return -1;
    }
    long double nanoseconds = 0;
    for (const auto& task : tasks) {
        // The first field of schedstat is the time the thread has run, in nanoseconds.
        std::ifstream schedstat(task.path() / "schedstat");
        long long ran = 0;
        // A thread that ends between the listing and this read adds nothing.
        if (schedstat >> ran) {
            nanoseconds += static_cast<long double>(ran);
        }
    }
    return static_cast<double>(nanoseconds / 1e9);
}

double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return -1;
    }
    // The command name in parentheses may hold blanks: the fields are counted after it.
    const std::size_t close = line.rfind(')');
    // The search ran from the right because the name may itself contain a closing parenthesis.
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    long long ticks = 0;
    // utime and stime are the 14th and 15th fields, the 12th and 13th after the name.
    for (int index = 1; index <= 13 && fields >> field; ++index) {
        if (index >= 12) {
            ticks += std::strtoll(field.c_str(), nullptr, 10);
        }
    }
    // The kernel counts in clock ticks: at 100 per second, 250 ticks are 2.5 seconds.
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Blocks until the child ends and reaps it, starting again when a signal interrupts the wait. The
// result is the raw wait status, to be decoded with WIFEXITED and its relatives.
int waitWithUsage(pid_t pid, rusage& usage) {
    int status = 0;
    usage = {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    return status;
}

// Runs the program to its end with input and output tied to files and standard error discarded.
// The child inherits this process's variables, except those that environment sets anew.
ProcessRun runProcess(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment,
                      const std::filesystem::path& input, const std::filesystem::path& output) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view entry(*variable);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& wanted : environment) {
            // Compares names only, so a wanted "LANG=C" drops an inherited "LANG=de" and the child
            // never sees the name twice.
            replaced = replaced || wanted.substr(0, wanted.find('=')) == name;
        }
        if (!replaced) {
            variables.emplace_back(entry);
        }
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    envp.reserve(variables.size() + 1);
    // The pointers lead into the strings themselves, so variables must not change from here until
    // the spawn.
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int failed =
        posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ProcessRun run;
    // Without a child there is nothing to wait for, and the run goes back with its default values.
    if (failed != 0) {
        return run;
    }
    rusage usage{};
    const int status = waitWithUsage(pid, usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linux reports ru_maxrss in KiB.
    run.peakMib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // Follows the shell's convention: exit code 3 stays 3, death by signal 9 becomes 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace bench
