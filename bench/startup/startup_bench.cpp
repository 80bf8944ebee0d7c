// Runs the echo deliverable and the ordinary echo executable alternately, each
// with --startup-probe, and prints for each the time from just before the
// process is spawned to its entry point (the probe prints CLOCK_MONOTONIC at
// entry) and its peak resident memory, then the ratios.
//
//   startup_bench [ROUNDS]     (default 30)

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Sample {
    double startupMs = 0;
    double peakMiB = 0;
};

long long monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

std::vector<std::string> childEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!entry.starts_with("QT_QPA_PLATFORM=") && !entry.starts_with("LAUNCHER_ERRORS=")) {
            env.push_back(entry);
        }
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("LAUNCHER_ERRORS=stderr");
    return env;
}

Sample runOnce(const char* program) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> env = childEnvironment();
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    char probe[] = "--startup-probe";
    char* argv[] = {const_cast<char*>(program), probe, nullptr};

    pid_t pid = 0;
    const long long start = monotonicNs();
    const int spawned = ::posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        throw std::runtime_error(std::string("cannot start ") + program + ": " +
                                 std::strerror(spawned));
    }
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    long long entry = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(out.c_str(), "entry %lld", &entry) != 1) {
        throw std::runtime_error(std::string(program) + " did not reach its entry point (status " +
                                 std::to_string(status) + ", output '" + out + "')");
    }
    return {static_cast<double>(entry - start) / 1e6,
            static_cast<double>(usage.ru_maxrss) / 1024.0};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
    double startupMs;
    double minStartupMs;
    double peakMiB;
};

Figures summarise(const std::vector<Sample>& samples) {
    std::vector<double> times;
    std::vector<double> peaks;
    for (const Sample& s : samples) {
        times.push_back(s.startupMs);
        peaks.push_back(s.peakMiB);
    }
    return {median(times), *std::min_element(times.begin(), times.end()), median(peaks)};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    try {
        // One unmeasured run each, so that both start from a warm page cache.
        runOnce(ECHO_DELIVERABLE);
        runOnce(ECHO_PLAIN);
        std::vector<Sample> deliverable;
        std::vector<Sample> plain;
        for (int i = 0; i < rounds; ++i) {
            // Alternate the order so that neither always runs right after the other.
            if (i % 2 == 0) {
                deliverable.push_back(runOnce(ECHO_DELIVERABLE));
                plain.push_back(runOnce(ECHO_PLAIN));
            } else {
                plain.push_back(runOnce(ECHO_PLAIN));
                deliverable.push_back(runOnce(ECHO_DELIVERABLE));
            }
        }
        const Figures d = summarise(deliverable);
        const Figures p = summarise(plain);
        std::printf(
            "start-up to the entry point, %d runs each (median, best), peak memory (median)\n",
            rounds);
        std::printf("  deliverable  %8.2f ms  %8.2f ms  %8.2f MiB\n", d.startupMs, d.minStartupMs,
                    d.peakMiB);
        std::printf("  executable   %8.2f ms  %8.2f ms  %8.2f MiB\n", p.startupMs, p.minStartupMs,
                    p.peakMiB);
        std::printf("  time ratio   %8.3f (median)  %8.3f (best)   target at most 1.10\n",
                    d.startupMs / p.startupMs, d.minStartupMs / p.minStartupMs);
        std::printf("  memory       %+8.2f MiB                      target at most +2 MiB\n",
                    d.peakMiB - p.peakMiB);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup_bench: %s\n", error.what());
        return 1;
    }
}
