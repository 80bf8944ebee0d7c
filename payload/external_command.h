#pragma once

#include <string>
#include <vector>

namespace payload {

// Runs a program found on PATH, without a shell, and waits for it. Used for
// objcopy; its output is collected so that a failure can be reported with the
// program's own words. Single-threaded use.
class ExternalCommand {
public:
    struct Result {
        // The exit status, or 128 + the signal number when a signal ended it.
        int status = 0;
        // Standard output and standard error together.
        std::string output;
    };

    // argv[0] is the program. Throws PayloadError when it cannot be started.
    static Result run(const std::vector<std::string>& argv);
};

}  // namespace payload
