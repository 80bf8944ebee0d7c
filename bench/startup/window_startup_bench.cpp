// Start-up of the two window deliverables, Morvadine and Client, against the
// smallest Qt Widgets program with a window (one label, built beside this
// bench): for each, the time from just before the process is spawned to the
// moment the X server reports its first top-level window mapped, and the
// process's peak resident memory up to then. All run on one private Xvfb
// display with no window manager, in alternating order, each in an empty
// working folder of its own; a program is killed as soon as its window is
// mapped. The bench's own connection to the display stays open throughout,
// as a desktop's other clients do, so the server never resets between runs.
// Prints median and best times, median peak memory and the ratios to
// the label program. The calculator's modules also run from an ordinary
// executable ("plain"), which shows what the launcher and its resources add.
//
//   window_startup_bench [ROUNDS]     (default 15)

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errno_text.h"
#include "base/integer_text.h"
#include "base/temporary_folder.h"
#include "bench/support/bench_figures.h"
#include "bench/support/child_usage.h"
#include "testing/xvfb.h"

extern char** environ;

namespace {

using bench::monotonicNs;
using Sample = bench::StartupSample;

constexpr int kPatienceMs = 30000;

// A connection to the bench's display that hears of every window mapped on
// the root window.
class MapWatcher {
public:
    explicit MapWatcher(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        if (display_ == nullptr) {
            throw std::runtime_error("cannot connect to the display " + display);
        }
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~MapWatcher() { XCloseDisplay(display_); }
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    // Forgets the notifications of earlier runs.
    void drain() {
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
        }
    }

    // Waits until a top-level window is mapped, up to `limitMs`, and returns
    // the time it was heard of; 0 when none came or `stillRunning` says the
    // program gave up.
    template <class Check>
    long long waitForMap(int limitMs, Check&& stillRunning) {
        const long long deadline = monotonicNs() + static_cast<long long>(limitMs) * 1000000LL;
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == MapNotify && !event.xmap.override_redirect) {
                    return monotonicNs();
                }
            }
            const long long left = deadline - monotonicNs();
            if (left <= 0 || !stillRunning()) {
                return 0;
            }
            pollfd connection{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&connection, 1, static_cast<int>(std::min(left / 1000000LL + 1, 50LL)));
        }
    }

private:
    ::Display* display_;
};

struct Program {
    const char* label;
    std::string path;
    std::filesystem::path folder;  // its working folder
    std::vector<Sample> samples;
};

std::vector<std::string> childEnvironment(const std::string& display,
                                          const std::filesystem::path& runtimeFolder) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=",
                                 "LAUNCHER_ERRORS=", "XDG_RUNTIME_DIR="}) {
            replaced = replaced || entry.starts_with(name);
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    env.push_back("DISPLAY=" + display);
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("LAUNCHER_ERRORS=stderr");
    env.push_back("XDG_RUNTIME_DIR=" + runtimeFolder.string());
    return env;
}

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Sample runOnce(const Program& program, const std::vector<std::string>& environment,
               MapWatcher& watcher) {
    const std::filesystem::path errors = program.folder / "stderr.txt";
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addchdir_np(&actions, program.folder.c_str());
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    std::vector<std::string> env = environment;
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string path = program.path;
    char* argv[] = {path.data(), nullptr};

    watcher.drain();
    pid_t pid = 0;
    const long long start = monotonicNs();
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + program.path + ": " + base::errnoText(spawned));
    }
    int status = 0;
    bool ended = false;
    const long long mapped = watcher.waitForMap(kPatienceMs, [&] {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        return !ended;
    });
    rusage usage{};
    if (!ended) {
        ::kill(pid, SIGKILL);
        status = bench::waitWithUsage(pid, usage);
    }
    if (mapped == 0) {
        throw std::runtime_error(
            program.path + " mapped no window (" +
            (ended ? "it ended, status " + std::to_string(status) : std::string("timed out")) +
            "); its standard error: " + fileText(errors));
    }
    return {static_cast<double>(mapped - start) / 1e6,
            static_cast<double>(usage.ru_maxrss) / 1024.0};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, base::parseInt32(argv[1]).value_or(1)) : 15;
    try {
        const base::TemporaryFolder work("window-startup-bench");
        const testsupport::Xvfb server({"-screen", "0", "1024x768x24"});
        if (server.display().empty()) {
            throw std::runtime_error("no virtual display: " + server.failure());
        }
        MapWatcher watcher(server.display());
        const auto environment = childEnvironment(server.display(), work.path());
        std::vector<Program> programs = {{"Morvadine", MORVADINE_DELIVERABLE, {}, {}},
                                         {"  plain", MORVADINE_PLAIN, {}, {}},
                                         {"Client", CLIENT_DELIVERABLE, {}, {}},
                                         {"one label", LABEL_PLAIN, {}, {}}};
        for (Program& program : programs) {
            program.folder = work.path() / std::filesystem::path(program.path).filename();
            std::filesystem::create_directory(program.folder);
        }
        bench::sampleInTurn(programs, rounds, [&](const Program& program) {
            return runOnce(program, environment, watcher);
        });
        std::printf(
            "start-up to the first window mapped on Xvfb, %d runs each: median and best time, "
            "median peak memory\n",
            rounds);
        const bench::StartupFigures plain = bench::summarise(programs.back().samples);
        for (const Program& program : programs) {
            const bench::StartupFigures f = bench::summarise(program.samples);
            std::printf("  %-10s %8.2f ms %8.2f ms %8.2f MiB", program.label, f.startupMs, f.bestMs,
                        f.peakMiB);
            if (&program != &programs.back()) {
                std::printf("   time x%.2f (median) x%.2f (best), memory x%.2f",
                            f.startupMs / plain.startupMs, f.bestMs / plain.bestMs,
                            f.peakMiB / plain.peakMiB);
            }
            std::printf("\n");
        }
        std::printf(
            "  targets: Morvadine at most x1.15, Client at most x1.2 the label program's time "
            "(median)\n");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "window_startup_bench: %s\n", error.what());
        return 1;
    }
}
