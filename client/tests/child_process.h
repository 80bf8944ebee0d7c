#pragma once

// Test helpers: a private temporary folder, and a program run as a child
// process with pipes on its standard streams. Both clean up after themselves:
// the folder is removed, a child still running is killed and reaped.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class ChildProcess {
public:
    struct Result {
        int status = -1;  // the exit status, or -1 when the child did not exit in time
        std::string out;
        std::string err;
    };

    // Starts `program` with `args`; `env` entries NAME=value are added to the
    // inherited environment, NAME= removes NAME from it. With a non-empty `stderrFile` the child's
    // standard error goes there instead of to a pipe.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {},
                 const std::filesystem::path& stderrFile = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void writeInput(const std::string& text);
    void closeInput();
    // One line of standard output (without its line feed), or nullopt when
    // the output ended or `limit` passed first.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // Closes the input, reads both outputs to their end and waits for the
    // child, all within `limit`.
    Result finish(std::chrono::milliseconds limit);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outBuffer_;
};
