/*
 * Starts the gateway with fork and exec, its standard output on a pipe, and blocks until the first
 * line arrives, which becomes the port number.
 */
#include "bench/support/gateway_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace bench {

GatewayChild::GatewayChild(const std::string& program, const std::filesystem::path& config) {
    int out[2];
    if (::pipe(out) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, STDERR_FILENO);
        ::close(out[0]);
        ::execl(program.c_str(), program.c_str(), "--config", config.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    // Reads single bytes so as to stop exactly at the newline, since the gateway keeps running and
    // sends no end of file.
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    ::close(out[0]);
    // A failed exec also ends here, with no output. The destructor does not run when a constructor
    // throws, so the child is reaped first.
    if (line.empty()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("sqlgateway did not start");
    }
    port_ = std::stoi(line);
}

GatewayChild::~GatewayChild() noexcept {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace bench
