// sqlgateway: the SQL gateway server. Prints the probe port as its first line of standard
// output once it accepts connections, logs to standard error, and ends with status 0 on
// SIGTERM or SIGINT after rolling back and closing every session. With --hash-password it
// only turns a password from standard input into a hash for a users table.
#include <fmt/format.h>
#include <pthread.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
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

int serve(int argc, char** argv) {
    // The user's locale for the C library and the ODBC drivers; set first, while this is the
    // only thread (setlocale is not thread-safe).
    std::setlocale(LC_ALL, "");  // NOLINT(concurrency-mt-unsafe)
    auto logger = spdlog::stderr_logger_mt("sqlgateway");
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ %v");
    spdlog::set_default_logger(logger);

    CLI::App app{"sqlgateway: runs SQL statements for remote clients through ODBC"};
    app.set_version_flag("--version", std::string("sqlgateway ") + GATEWAY_VERSION);
    std::string configFile;
    std::string listen;
    int port = -1;
    std::string dataDir;
    std::string ignoredDriver;
    bool hashOnly = false;
    app.add_option("--config", configFile, "TOML configuration file")->check(CLI::ExistingFile);
    app.add_option("--listen", listen, "address to listen on (default 127.0.0.1)");
    app.add_option("--port", port, "probe port; 0 lets the system pick (default 2550)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--data-dir", dataDir,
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
        if (!configFile.empty()) {
            config.loadFile(configFile);
        }
    } catch (const std::exception& error) {
        spdlog::critical("{}", error.what());
        return 1;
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

    // The signals are taken by sigwait() on this thread alone: blocked here before any other
    // thread exists, they stay blocked in every thread the gateway starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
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

    std::thread serving([&server] {
        server->run();
        // run() only returns once stop() was called, unless something broke it: then this
        // wakes the main thread, which is waiting for a signal.
        kill(getpid(), SIGTERM);
    });
    int received = 0;
    sigwait(&stopSignals, &received);
    spdlog::info("{} received: stopping", received == SIGINT ? "SIGINT" : "SIGTERM");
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
