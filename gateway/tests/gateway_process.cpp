/*
 * Launches the gateway binary as a child process, directly or through a launcher, and gives tests
 * its first output line, exit status and captured standard error. The constructor builds the
 * command line, starts the child and feeds it any input; firstLine() and wait() then block up to
 * one shared limit, and stderrText() reads the file the child writes.
 */
#include "gateway_process.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <utility>

namespace gateway::testing_support {

namespace {
constexpr std::chrono::milliseconds kWaitLimit(20000);

std::string programOf(const std::vector<std::string>& launcher) {
    return launcher.empty() ? std::string(SQLGATEWAY_PROGRAM) : launcher.front();
}

// With launcher {"a", "b"} and args {"c"}, the program is a and its arguments are b,
// SQLGATEWAY_PROGRAM, c.
std::vector<std::string> argumentsOf(const std::vector<std::string>& launcher,
                                     const std::vector<std::string>& args) {
    if (launcher.empty()) {
        return args;
    }
    std::vector<std::string> all(launcher.begin() + 1, launcher.end());
    all.emplace_back(SQLGATEWAY_PROGRAM);
    all.insert(all.end(), args.begin(), args.end());
    return all;
}
}  // namespace

// stderrFile_ is declared before child_, so it is already set when child_ is built from it.
GatewayProcess::GatewayProcess(const std::vector<std::string>& args,
                               const std::vector<std::string>& env,
                               std::filesystem::path stderrFile,
                               const std::optional<std::string>& input,
                               const std::vector<std::string>& launcher)
    : stderrFile_(std::move(stderrFile)),
      child_(programOf(launcher), argumentsOf(launcher, args), env, stderrFile_) {
    if (input) {
        // Test inputs are small: they fit the pipe's buffer, so this never waits for the child.
        child_.writeInput(*input);
        child_.closeInput();
    }
}

GatewayProcess::~GatewayProcess() noexcept = default;

std::optional<std::string> GatewayProcess::firstLine() {
    return child_.readLine(kWaitLimit);
}

int GatewayProcess::signalAndWait(int signal) {
    // kill() with a pid of 0 or below signals whole process groups, the test's own included.
    if (child_.pid() > 0) {
        ::kill(child_.pid(), signal);
    }
    return wait();
}

int GatewayProcess::wait() {
    return child_.finish(kWaitLimit).status;
}

std::string GatewayProcess::stderrText() const {
    std::ifstream in(stderrFile_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace gateway::testing_support
