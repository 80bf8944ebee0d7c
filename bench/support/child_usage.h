#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// The resources a benchmark's child process used.

// The peak resident memory of a running process so far (VmHWM), in KiB; -1 when it cannot be
// read.
long peakKib(pid_t pid);

// The resident memory of a running process now (VmRSS), in KiB; -1 when it cannot be read.
long residentKib(pid_t pid);

// The processor time (user and system, all its threads, those ended included) that a running
// process has used so far, in seconds, at the kernel's clock-tick resolution; -1 when it cannot
// be read.
double cpuSeconds(pid_t pid);

// The processor time that the threads of a running process alive now have used so far, in
// seconds, at nanosecond resolution (the scheduler's own account of each thread); -1 when it
// cannot be read. Threads that have ended are not counted: for work done by threads that live
// throughout a measurement.
double liveThreadsCpuSeconds(pid_t pid);

// Waits for the child pid to end, again when a signal interrupts the wait; returns its wait
// status and puts what it used (its peak resident memory in ru_maxrss) in usage.
int waitWithUsage(pid_t pid, rusage& usage);

// What one whole child process cost, timed from outside as a user waits for it.
struct ProcessRun {
    double seconds = 0;
    double peakMib = 0;
    // Its exit status, 128 + the signal when a signal ended it, -1 when it did not start.
    int status = -1;
};

// Runs program (looked up in PATH) with args, its standard input from input, its standard
// output to output and its standard error to /dev/null, in the environment plus environment
// ("NAME=value" each, replacing a variable of the same name); waits for it.
ProcessRun runProcess(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment,
                      const std::filesystem::path& input, const std::filesystem::path& output);

}  // namespace bench
