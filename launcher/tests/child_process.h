#pragma once

// Runs a program as a child process and collects what it wrote and how it
// ended. For the launcher's end-to-end tests; one call per child, on the
// calling thread.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace launcher::testing {

struct ChildResult {
    std::string standardOutput;
    std::string standardError;
    int exitStatus = -1;    // when it exited
    bool timedOut = false;  // killed after the time limit
};

// Runs `program` with `arguments` (after the program name) in this process's
// environment changed by `environment` (a value of nullopt removes the
// variable). A child that has not ended within `timeLimit` is killed.
ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::map<std::string, std::optional<std::string>>& environment,
                     std::chrono::milliseconds timeLimit = std::chrono::seconds(30));

}  // namespace launcher::testing
