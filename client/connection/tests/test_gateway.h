#pragma once

// A real sqlgateway for the client's tests: the program the build made
// (SQLGATEWAY_PROGRAM), on a loopback port it picks itself, with its demo
// database in a private folder. Stopped when the object goes away.

#include <csignal>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/integer_text.h"
#include "base/temporary_folder.h"
#include "testing/child_process.h"

class TestGateway {
public:
    // One gateway per test program: starting it costs more than a test.
    static TestGateway& instance() {
        static TestGateway gateway;
        return gateway;
    }
    // A gateway of its own, with `environment` (a locale, for instance) and more command-line
    // arguments (a configuration file, for instance).
    explicit TestGateway(const std::vector<std::string>& environment = {},
                         const std::vector<std::string>& arguments = {})
        : process_(SQLGATEWAY_PROGRAM, withArguments(folder_, arguments), environment,
                   folder_.path() / "gateway.log") {
        using namespace std::chrono_literals;
        const std::optional<std::string> line = process_.readLine(20s);
        const std::optional<std::int32_t> port = line ? base::parseInt32(*line) : std::nullopt;
        if (!port || *port <= 0) {
            throw std::runtime_error("sqlgateway did not print its port: " +
                                     line.value_or("(nothing)"));
        }
        port_ = *port;
    }
    int port() const { return port_; }
    // Ends the gateway at once, as a crash would: its connections close under their clients.
    void kill() { process_.sendSignal(SIGKILL); }

private:
    static std::vector<std::string> withArguments(const base::TemporaryFolder& folder,
                                                  const std::vector<std::string>& more) {
        std::vector<std::string> arguments = {"--port", "0", "--data-dir", folder.path().string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    base::TemporaryFolder folder_{"client-test"};
    testsupport::ChildProcess process_;
    int port_ = 0;
};
