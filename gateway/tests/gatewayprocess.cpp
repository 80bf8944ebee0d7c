/*
 * Runs the gateway program as a child process and lets a test read its output, signal it, await
 * its exit and read its error text. The constructor forks and keeps the child's pid and the
 * reading end of its output pipe, which the other methods work on. A wait that collects the child
 * sets pid_ to -1, which keeps the destructor from killing a process that is gone.
 */
#include "gatewayprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace gateway::testing_support {

namespace {
constexpr int kWaitLimitMs = 20000;
}

GatewayProcess::GatewayProcess(const std::vector<std::string>& args,
                               const std::vector<std::string>& env,
                               std::filesystem::path stderrFile,
                               const std::optional<std::string>& input)
    : stderrFile_(std::move(stderrFile)) {
    int pipeFds[2];
    int inputFds[2] = {-1, -1};
    // Close-on-exec applies to these descriptors but not to their dup2 copies, so the program
    // keeps only its standard streams.
    if (pipe2(pipeFds, O_CLOEXEC) != 0 || (input && pipe2(inputFds, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        if (input) {
            dup2(inputFds[0], STDIN_FILENO);
        }
        const int err = open(stderrFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        for (const std::string& entry : env) {
            const std::size_t equals = entry.find('=');
            const std::string name = entry.substr(0, equals);
            const std::string value = entry.substr(equals + 1);
            // "A=1" sets A, while "A=" removes it from the child's environment.
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(SQLGATEWAY_PROGRAM));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(SQLGATEWAY_PROGRAM, argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and buffers copied from the
        // test process.
        _exit(127);
    }
    // With this copy left open, firstLine would never see the end of the child's output.
    close(pipeFds[1]);
    stdout_ = pipeFds[0];
    if (input) {
        // Test inputs are small: they fit the pipe's buffer, so this never waits for the child.
        close(inputFds[0]);
        if (write(inputFds[1], input->data(), input->size()) !=
            static_cast<ssize_t>(input->size())) {
            close(inputFds[1]);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            close(stdout_);
            throw std::runtime_error("writing the child's standard input failed");
        }
        // Gives the child its end of input.
        close(inputFds[1]);
    }
}

GatewayProcess::~GatewayProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) {
        close(stdout_);
    }
}

std::optional<std::string> GatewayProcess::firstLine() {
    std::string line;
    for (;;) {
        pollfd entry{stdout_, POLLIN, 0};
        // The limit holds for each byte, not for the line. Reading single bytes leaves what
        // follows the line feed in the pipe.
        if (poll(&entry, 1, kWaitLimitMs) <= 0) {
            return std::nullopt;
        }
        char c;
        if (read(stdout_, &c, 1) != 1) {
            return std::nullopt;
        }
        if (c == '\n') {
            return line;
        }
        line.push_back(c);
    }
}

int GatewayProcess::signalAndWait(int signal) {
    kill(pid_, signal);
    return wait();
}

// Returns -1 both for a child ended by a signal and for one still running at the limit; the latter
// keeps its pid_, so the destructor still ends it.
int GatewayProcess::wait() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitLimitMs);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() > limit) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string GatewayProcess::stderrText() const {
    std::ifstream in(stderrFile_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace gateway::testing_support
