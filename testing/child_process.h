#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// `program` itself when it holds a '/', else the first executable of that name
// in a folder of PATH; empty when there is none.
std::string findProgram(const std::string& program);

// A program run as a child process for a test, with pipes on its standard
// input, output and error. The destructor kills a child still running and
// reaps it, so a hung program fails its test instead of stalling the run.
class ChildProcess {
public:
    struct Result {
        int status = -1;        // the exit status, or -1 when the child did not exit by itself
        int signal = 0;         // the signal that ended the child, or 0
        bool timedOut = false;  // killed because it outlived the time limit
        std::string out;
        std::string err;
    };

    // Starts `program` (a path) with `args` after the program name. `env`
    // entries NAME=value are added to the inherited environment (replacing a
    // variable of that name), NAME= removes NAME from it. With a non-empty
    // `stderrFile` the child's standard error goes there instead of to a pipe.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {},
                 const std::filesystem::path& stderrFile = {});
    ~ChildProcess() noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    // Starts the program with an empty standard input and waits for it to end,
    // within `limit`; see finish.
    static Result run(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

    void writeInput(const std::string& text);
    void closeInput();
    // One line of standard output (without its line feed), or nullopt when
    // the output ended or `limit` passed first.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // Closes the input, reads both outputs to their end and waits for the
    // child, all within `limit`; a child still running then is killed.
    Result finish(std::chrono::milliseconds limit);
    // Sends the signal `number` to the child while it runs, as SIGTERM asks a
    // server to end cleanly; finish then collects how it ended.
    void sendSignal(int number);
    pid_t pid() const { return pid_; }

private:
    void release() noexcept;

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outBuffer_;
};

}  // namespace testsupport
