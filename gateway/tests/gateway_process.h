#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_process.h"

namespace gateway::testing_support {

// GatewayProcess runs the sqlgateway program as a child process, the way the client's tests
// and users start it: it reads the probe port from the first line of the child's standard
// output and keeps its standard error in a file. The destructor kills a child still running.
class GatewayProcess {
public:
    // Starts program with args; env entries ("NAME=value", or "NAME=" to remove a variable)
    // change the inherited environment. The child's standard error goes to stderrFile; its
    // standard input is input when given (then closed), else a pipe left open until the wait.
    // A launcher (such as ip netns exec NAME) runs the program in its place when given: it
    // must exec the program, so that pid() and the signals reach the gateway itself.
    GatewayProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   std::filesystem::path stderrFile,
                   const std::optional<std::string>& input = std::nullopt,
                   const std::vector<std::string>& launcher = {});
    ~GatewayProcess() noexcept;
    GatewayProcess(const GatewayProcess&) = delete;
    GatewayProcess& operator=(const GatewayProcess&) = delete;
    GatewayProcess(GatewayProcess&&) noexcept = default;
    GatewayProcess& operator=(GatewayProcess&&) noexcept = default;

    // The first line of standard output; nullopt when the child ended or stayed silent first.
    std::optional<std::string> firstLine();
    // Sends signal and waits for the child; its exit status, or -1 when it did not exit
    // normally within the wait limit.
    int signalAndWait(int signal);
    // Waits for the child to end by itself; exit status as above.
    int wait();
    std::string stderrText() const;
    pid_t pid() const { return child_.pid(); }

private:
    std::filesystem::path stderrFile_;
    testsupport::ChildProcess child_;
};

}  // namespace gateway::testing_support
