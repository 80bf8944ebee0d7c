#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/temporary_folder.h"

namespace engine_test {

// Makes a fresh temporary folder the working directory for the life of the
// object, and removes it afterwards, so that the settings file of one test
// never meets another's and nothing lands in the source tree.
// The folder's removal gives its owner full access back first, so a test may
// take permissions away from it.
class WorkingDirectory {
public:
    WorkingDirectory() : previous_(std::filesystem::current_path()), folder_("noyau") {
        std::filesystem::current_path(folder_.path());
    }
    ~WorkingDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    const std::filesystem::path& path() const { return folder_.path(); }

private:
    std::filesystem::path previous_;
    base::TemporaryFolder folder_;
};

// Redirects one standard stream into a string for the life of the object.
class StreamCapture {
public:
    explicit StreamCapture(std::ostream& stream) : stream_(stream), saved_(stream.rdbuf()) {
        stream_.rdbuf(buffer_.rdbuf());
    }
    ~StreamCapture() { stream_.rdbuf(saved_); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    std::string text() const { return buffer_.str(); }

    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(buffer_.str());
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }

private:
    std::ostream& stream_;
    std::streambuf* saved_;
    std::ostringstream buffer_;
};

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Lowers the largest file size this process may write, so that a write fails
// with EFBIG even for a user whom permissions do not stop.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    sighandler_t previousHandler_;
};

// The user whom permissions stop, for a test run by the superuser.
inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNoGroup = 65534;

// Runs `body` as a user whom file permissions stop, and returns what it
// returns: empty when its checks held, else what went wrong. Run by the
// superuser, the body runs in a child process that has dropped to
// nobody/nogroup (the files it uses must be reachable by that user);
// otherwise it runs in this process, as the user who runs the tests.
inline std::string runUnprivileged(const std::function<std::string()>& body) {
    if (geteuid() != 0) {
        return body();
    }
    int channel[2];
    if (pipe(channel) != 0) {
        return "pipe failed";
    }
    std::cout.flush();
    std::cerr.flush();
    const pid_t child = fork();
    if (child < 0) {
        return "fork failed";
    }
    if (child == 0) {
        close(channel[0]);
        std::string result;
        if (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0) {
            result = "cannot become nobody";
        } else {
            result = body();
        }
        const ssize_t ignored = write(channel[1], result.data(), result.size());
        static_cast<void>(ignored);
        _exit(0);
    }
    close(channel[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) {
        result.append(buffer, static_cast<size_t>(got));
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result += " (the unprivileged child did not end normally)";
    }
    return result;
}

// Hands a file or folder the test made to nobody, so that runUnprivileged's
// child owns it; a no-op for a user who is not the superuser.
inline void giveToNobody(const std::filesystem::path& path) {
    if (geteuid() == 0 && chown(path.c_str(), kNobody, kNoGroup) != 0) {
        throw std::runtime_error("cannot chown " + path.string());
    }
}

}  // namespace engine_test
