/*
 * Reads a child's peak memory from /proc while it runs, or from wait4 as it is reaped.
 */
#include "bench/support/child_usage.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

long peakKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // Skips the six characters of the label; strtol passes over the blanks and stops
            // before the unit.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

int waitWithUsage(pid_t pid, rusage& usage) {
    int status = 0;
    usage = {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace bench
