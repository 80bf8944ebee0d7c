#pragma once

#include <sys/resource.h>
#include <sys/types.h>

namespace bench {

// The resources a benchmark's child process used.

// The peak resident memory of a running process so far (VmHWM), in KiB; -1 when it cannot be
// read.
long peakKib(pid_t pid);

// Waits for the child pid to end, again when a signal interrupts the wait; returns its wait
// status and puts what it used (its peak resident memory in ru_maxrss) in usage.
int waitWithUsage(pid_t pid, rusage& usage);

}  // namespace bench
