// sqlgateway: the SQL gateway server. Prints the probe port as its first line of standard
// output once it accepts connections, logs to standard error, and ends with status 0 on
// SIGTERM or SIGINT: it stops accepting, lets running statements end for up to
// shutdown_grace_s (a second signal cuts that short), then rolls back and closes every
// session. SIGHUP reads the configuration file again and applies it whole, or not at all.
// With --hash-password it only turns a password from standard input into a hash for a users
// table.
#include <fmt/format.h>
#include <pthread.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "gateway/auth/password_hash.h"
#include "gateway/config/gateway_config.h"
#include "gateway/server/gateway.h"

namespace {

// Reads one password line from standard input, without echo when it is a terminal. The line
// break ("\n" or "\r\n") is not part of the password; an empty line is the empty password.
bool readPasswordLine(std::string& password) {
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        std::fputs("Password: ", stderr);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool read = static_cast<bool>(std::getline(std::cin, password));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    if (read && !password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return read;
}

int hashPassword() {
    std::string password;
    if (!readPasswordLine(password)) {
        std::fputs(
            "sqlgateway: --hash-password reads the password as one line of standard "
            "input, and there was none\n",
            stderr);
        return 1;
    }
    try {
        std::printf("%s\n", gateway::PasswordHash::make(password).c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sqlgateway: cannot hash the password: %s\n", error.what());
        return 1;
    }
    return 0;
}

// The settings of the command line, which win over the configuration file's at start-up and
// at every reload.
struct CommandLine {
    std::string configFile;
    std::string listen;
    int port = -1;
    std::string dataDir;

    // The file's configuration with the command line's settings on top; throws what
    // GatewayConfig::loadFile throws.
    gateway::GatewayConfig load() const {
        gateway::GatewayConfig config;
        if (!configFile.empty()) {
            config.loadFile(configFile);
        }
        if (!listen.empty()) {
            config.listenAddress = listen;
        }
        if (port >= 0) {
            config.port = static_cast<std::uint16_t>(port);
        }
        if (!dataDir.empty()) {
            config.dataDir = dataDir;
        }
        return config;
    }
};

void reload(gateway::Gateway& server, const CommandLine& commandLine) {
    if (commandLine.configFile.empty()) {
        spdlog::warn("SIGHUP received: no --config file to read again, nothing changes");
        return;
    }
    spdlog::info("SIGHUP received: reading {} again", commandLine.configFile);
    gateway::GatewayConfig next;
    try {
        next = commandLine.load();
    } catch (const std::exception& error) {
        server.metrics().reloaded(false);
        spdlog::error("reload refused, the running configuration stays: {}", error.what());
        return;
    }
    server.reload(std::move(next));
}

const char* signalName(int signal) {
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

// Lets the running statements end within the grace time, unless another stop signal comes
// first; SIGHUP in the meantime changes nothing.
void drain(gateway::Gateway& server, const sigset_t& signals) {
    const std::chrono::milliseconds grace = server.snapshot()->config.shutdownGrace;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        const std::size_t running = server.runningStatements();
        if (running == 0) {
            return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            spdlog::warn(
                "{} statements still running after {} ms (shutdown_grace_s): cancelled and "
                "rolled back",
                running, grace.count());
            return;
        }
        const auto wait = std::min(left, std::chrono::milliseconds(50));
        const timespec timeout{0, static_cast<long>(wait.count()) * 1'000'000L};
        const int received = sigtimedwait(&signals, nullptr, &timeout);
        if (received == SIGTERM || received == SIGINT) {
            spdlog::warn("{} received again: stopping at once, {} statements cancelled",
                         signalName(received), running);
            return;
        }
        if (received == SIGHUP) {
            spdlog::info("SIGHUP received while stopping: ignored");
        }
    }
}

int serve(int argc, char** argv) {
    // The user's locale for the C library and the ODBC drivers; set first, while this is the
    // only thread (setlocale is not thread-safe).
    std::setlocale(LC_ALL, "");  // NOLINT(concurrency-mt-unsafe)
    auto logger = spdlog::stderr_logger_mt("sqlgateway");
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ %v");
    spdlog::set_default_logger(logger);

    CLI::App app{"sqlgateway: runs SQL statements for remote clients through ODBC"};
    app.set_version_flag("--version", std::string("sqlgateway ") + GATEWAY_VERSION);
    CommandLine commandLine;
    std::string ignoredDriver;
    bool hashOnly = false;
    app.add_option("--config", commandLine.configFile, "TOML configuration file")
        ->check(CLI::ExistingFile);
    app.add_option("--listen", commandLine.listen, "address to listen on (default 127.0.0.1)");
    app.add_option("--port", commandLine.port, "probe port; 0 lets the system pick (default 2550)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--data-dir", commandLine.dataDir,
                   "folder of the demo database (default $XDG_DATA_HOME/sqlgateway)");
    // Older command lines and service files may still pass it; sqlite sources need no driver.
    app.add_option("--sqlite-driver", ignoredDriver,
                   "accepted and ignored (sqlite sources run on SQLite's own library)");
    app.add_flag("--hash-password", hashOnly,
                 "read a password line from standard input, print its hash for a users table "
                 "of the configuration, and exit");
    CLI11_PARSE(app, argc, argv);
    if (hashOnly) {
        return hashPassword();
    }

    gateway::GatewayConfig config;
    try {
        config = commandLine.load();
    } catch (const std::exception& error) {
        spdlog::critical("{}", error.what());
        return 1;
    }

    // The signals are taken by sigwait() on this thread alone: blocked here before any other
    // thread exists, they stay blocked in every thread the gateway starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::optional<gateway::Gateway> server;
    try {
        server.emplace(std::move(config));
    } catch (const std::exception& error) {
        spdlog::critical("cannot start: {}", error.what());
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(server->port()));
    std::fflush(stdout);

    std::atomic<bool> stopRequested = false;
    std::thread serving([&server, &stopRequested] {
        server->run();
        // run() only returns once drain() or stop() was called, unless something broke it:
        // then this wakes the main thread, which is waiting for a signal.
        if (!stopRequested) {
            kill(getpid(), SIGTERM);
        }
    });
    int received = 0;
    for (;;) {
        sigwait(&signals, &received);
        if (received != SIGHUP) {
            break;
        }
        reload(*server, commandLine);
    }
    spdlog::info("{} received: no new sessions, running statements may end", signalName(received));
    stopRequested = true;
    server->drain();
    drain(*server, signals);
    server->stop();
    serving.join();
    server.reset();
    spdlog::info("stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // What serve() does not report itself (a logger or a thread that cannot be made) still
    // ends the program with a message and status 1.
    try {
        return serve(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sqlgateway: %s\n", error.what());
    } catch (...) {
        std::fputs("sqlgateway: unexpected failure\n", stderr);
    }
    return 1;
}
