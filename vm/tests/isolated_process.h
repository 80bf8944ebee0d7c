#pragma once

// Runs a piece of a test in a child process of its own. Loaded modules stay
// loaded and the toolkit's application object may be made only once per
// thread, so each scenario that loads modules or runs the toolkit gets a fresh
// process. The child's report comes back as text.

#include <functional>
#include <string>

namespace vm::test {

struct IsolatedResult {
    // The child's exit status, or -signal when a signal ended it.
    int status = 0;
    // What the body returned (when it returned), then what it wrote to stderr.
    std::string report;
    std::string errors;
};

// Forks, runs `body` in the child, sends its result back and ends the child
// with status 0 (or whatever status the body ends the process with).
IsolatedResult runIsolated(const std::function<std::string()>& body);

// The bytes of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace vm::test
