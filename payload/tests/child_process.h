#pragma once

// Runs a program as a child process for the tests, with extra environment
// variables, collecting its standard output and error and its exit status.
// A child that outlives the time-out is killed, so a hung program fails its
// test instead of stalling the run.

#include <chrono>
#include <string>
#include <vector>

namespace payload::testing {

struct ChildResult {
    // The exit status; -1 when a signal ended the child.
    int status = -1;
    int signal = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
};

// argv[0] is a path. `env` entries ("NAME=VALUE") are added to (or replace
// those of) the test's own environment.
ChildResult runChild(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace payload::testing
