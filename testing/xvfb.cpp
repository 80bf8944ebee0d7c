#include "testing/xvfb.h"

#include <signal.h>

#include <exception>
#include <fstream>
#include <sstream>

namespace testsupport {
namespace {

std::string contentOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace

Xvfb::Xvfb(const std::vector<std::string>& options, const std::string& program,
           std::chrono::milliseconds limit) {
    const std::string path = findProgram(program);
    if (path.empty()) {
        failure_ = program + " is not on PATH";
        return;
    }
    // The server writes its display number and a line feed to descriptor 1,
    // our pipe; its messages go to a file, so that no pipe fills up.
    std::vector<std::string> arguments = {"-displayfd", "1", "-nolisten", "tcp"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const std::filesystem::path log = folder_ / "stderr";
    try {
        server_.emplace(path, arguments, std::vector<std::string>{}, log);
    } catch (const std::exception& e) {
        failure_ = e.what();
        return;
    }
    // Xvfb writes the number and its line feed separately and ends with a
    // fatal error if the pipe is closed between the two: read to the line feed.
    const std::optional<std::string> number = server_->readLine(limit);
    if (number && !number->empty()) {
        display_ = ":" + *number;
        return;
    }
    const ChildProcess::Result ended = server_->finish(std::chrono::seconds(5));
    failure_ = path + " announced no display" +
               (ended.timedOut ? " in time"
                               : " (exit status " + std::to_string(ended.status) + ", signal " +
                                     std::to_string(ended.signal) + ")") +
               ": " + contentOf(log);
    server_.reset();
}

Xvfb::~Xvfb() noexcept {
    if (server_) {
        server_->sendSignal(SIGTERM);
        // A server that ignores the request is killed when the limit passes.
        server_->finish(std::chrono::seconds(10));
    }
}

}  // namespace testsupport
