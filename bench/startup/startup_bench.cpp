// Runs the echo deliverable and the ordinary echo executable in turn, each
// with --startup-probe, and prints for each the time from just before the
// process is spawned to its entry point (the probe prints CLOCK_MONOTONIC at
// entry), its peak resident memory up to the entry point (the probe prints
// VmHWM) and over the whole run (the toolkit's teardown included, which the
// deliverable does and the executable skips), then the ratios. A second deliverable,
// assembled here from the same modules without their debugging information,
// shows how much of the difference is the modules' size: the deliverable holds
// its modules in memory, the executable maps them from disk.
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
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/temporary_folder.h"
#include "bench/support/bench_figures.h"
#include "bench/support/child_usage.h"
#include "payload/deliverable_assembler.h"
#include "payload/external_command.h"

extern char** environ;

namespace {

using bench::monotonicNs;
using Sample = bench::StartupSample;

// Drops the three variables before appending their new values, because a name listed twice would
// leave the inherited entry first, where getenv normally finds it. Everything else passes through,
// so both kinds of program start under the same conditions.
std::vector<std::string> childEnvironment(const std::filesystem::path& runtimeFolder) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!entry.starts_with("QT_QPA_PLATFORM=") && !entry.starts_with("LAUNCHER_ERRORS=") &&
            !entry.starts_with("XDG_RUNTIME_DIR=")) {
            env.push_back(entry);
        }
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("LAUNCHER_ERRORS=stderr");
    env.push_back("XDG_RUNTIME_DIR=" + runtimeFolder.string());
    return env;
}

// The echo deliverable again, from modules stripped of debugging information.
std::filesystem::path assembleWithoutDebugInformation(const std::filesystem::path& folder) {
    payload::DeliverableRecipe recipe{LAUNCHER, "EchoApp", {}, folder / "echo-nodebug"};
    for (const auto& [name, file] :
         {std::pair{"EchoText", ECHO_TEXT_MODULE}, std::pair{"EchoApp", ECHO_APP_MODULE}}) {
        // For EchoText this gives libEchoText.so in the work folder. Since objcopy is given a
        // separate output name, the built module it reads stays as it was.
        const auto stripped = folder / (std::string("lib") + name + ".so");
        const auto run =
            payload::ExternalCommand::run({"objcopy", "--strip-debug", file, stripped.string()});
        if (run.status != 0) {
            throw std::runtime_error("objcopy --strip-debug " + std::string(file) + ": " +
                                     run.output);
        }
        recipe.classes.push_back({name, stripped});
    }
    payload::DeliverableAssembler().assemble(recipe);
    return recipe.output;
}

// One start: time and peak memory to the entry point, and the whole run's peak.
struct Run {
    Sample toEntry;
    double wholePeakMiB = 0;
};

Run runOnce(const std::string& program, const std::vector<std::string>& environment) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> env = environment;
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    char probe[] = "--startup-probe";
    char* argv[] = {const_cast<char*>(program.c_str()), probe, nullptr};

    pid_t pid = 0;
    const long long start = monotonicNs();
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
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
    rusage usage{};
    const int status = bench::waitWithUsage(pid, usage);
    long long entry = 0;
    long entryPeakKiB = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(out.c_str(), "entry %lld %ld", &entry, &entryPeakKiB) != 2) {
        throw std::runtime_error(program + " did not reach its entry point (status " +
                                 std::to_string(status) + ", output '" + out + "')");
    }
    return {{static_cast<double>(entry - start) / 1e6, static_cast<double>(entryPeakKiB) / 1024.0},
            static_cast<double>(usage.ru_maxrss) / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    try {
        const base::TemporaryFolder work("startup-bench");
        const auto environment = childEnvironment(work.path());
        struct Program {
            const char* label;
            std::string path;
            std::vector<Sample> samples;
            // Every run's whole peak, the unmeasured first one included.
            mutable std::vector<double> wholePeaks;
        };
        std::vector<Program> programs = {
            {"deliverable", ECHO_DELIVERABLE, {}, {}},
            {"  no debug info", assembleWithoutDebugInformation(work.path()).string(), {}, {}},
            {"executable", ECHO_PLAIN, {}, {}}};
        bench::sampleInTurn(programs, rounds, [&environment](const Program& program) {
            const Run run = runOnce(program.path, environment);
            program.wholePeaks.push_back(run.wholePeakMiB);
            return run.toEntry;
        });
        for (Program& program : programs) {
            program.wholePeaks.erase(program.wholePeaks.begin());
        }
        std::printf(
            "start-up to the entry point, %d runs each: median and best time, median peak "
            "memory to the entry point and over the whole run\n",
            rounds);
        const bench::StartupFigures plain = bench::summarise(programs.back().samples);
        const double plainWhole = bench::median(programs.back().wholePeaks);
        for (const Program& program : programs) {
            const bench::StartupFigures f = bench::summarise(program.samples);
            const double whole = bench::median(program.wholePeaks);
            std::printf("  %-16s %8.2f ms %8.2f ms %8.2f MiB %8.2f MiB", program.label, f.startupMs,
                        f.bestMs, f.peakMiB, whole);
            if (&program != &programs.back()) {
                std::printf(
                    "   time x%.3f (median) x%.3f (best), memory %+.2f MiB (whole run %+.2f)",
                    f.startupMs / plain.startupMs, f.bestMs / plain.bestMs,
                    f.peakMiB - plain.peakMiB, whole - plainWhole);
            }
            std::printf("\n");
        }
        std::printf(
            "  targets: time at most x1.05 (median), memory to the entry point at most +1 MiB\n");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup_bench: %s\n", error.what());
        return 1;
    }
}
