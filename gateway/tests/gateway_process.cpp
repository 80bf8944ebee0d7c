/*
 * Starts the gateway program as a child, optionally feeds its standard input, and collects its
 * first output line, exit status and error text, with a time limit on each wait for the child.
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
}

// child_ is built from the member stderrFile_, since the parameter has been moved from by then;
// the member must therefore stay declared before child_.
GatewayProcess::GatewayProcess(const std::vector<std::string>& args,
                               const std::vector<std::string>& env,
                               std::filesystem::path stderrFile,
                               const std::optional<std::string>& input)
    : stderrFile_(std::move(stderrFile)), child_(SQLGATEWAY_PROGRAM, args, env, stderrFile_) {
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
    // kill with pid 0 would signal the caller's whole process group, and -1 nearly every process.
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
