// sqlgateway: the SQL gateway server. Prints the probe port as its first line of standard
// output once it accepts connections, logs to standard error, and ends with status 0 on
// SIGTERM or SIGINT after rolling back and closing every session.
#include <fmt/format.h>
#include <pthread.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <exception>
#include <thread>

#include "gateway/gateway.h"
#include "gateway/gatewayconfig.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    auto logger = spdlog::stderr_logger_mt("sqlgateway");
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ %v");
    spdlog::set_default_logger(logger);

    CLI::App app{"sqlgateway: runs SQL statements for remote clients through ODBC"};
    app.set_version_flag("--version", std::string("sqlgateway ") + GATEWAY_VERSION);
    std::string configFile;
    std::string listen;
    int port = -1;
    std::string dataDir;
    std::string driver;
    app.add_option("--config", configFile, "TOML configuration file")->check(CLI::ExistingFile);
    app.add_option("--listen", listen, "address to listen on (default 127.0.0.1)");
    app.add_option("--port", port, "probe port; 0 lets the system pick (default 2550)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--data-dir", dataDir,
                   "folder of the demo database (default $XDG_DATA_HOME/sqlgateway)");
    app.add_option("--sqlite-driver", driver, "path of the SQLite ODBC driver");
    CLI11_PARSE(app, argc, argv);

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
    if (!driver.empty()) {
        config.sqliteDriver = driver;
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
