#pragma once

// A piece of work started on a thread of its own so that it overlaps with
// what the caller does next, and whose end the caller then waits for with
// finish(). When the caller comes to finish() before the thread has begun the
// work (a busy machine may leave a new thread waiting for a processor), the
// caller does the work itself, and the thread, whenever it runs, finds nothing
// left to do: waiting never costs more than doing the work. When no thread
// can be started, finish() does the work. An exception that leaves the work
// is rethrown by finish().
//
// Made and finished by one thread; the work runs on exactly one of the two.
// The work may refer to the caller's objects: it has ended, or will never
// begin, once finish() returns. The destructor finishes a task that the
// caller has not.

#include <functional>
#include <memory>

namespace vm {

class OverlappedTask {
public:
    explicit OverlappedTask(std::function<void()> work);
    ~OverlappedTask();
    OverlappedTask(const OverlappedTask&) = delete;
    OverlappedTask& operator=(const OverlappedTask&) = delete;

    // Returns once the work is done, by whichever thread; rethrows what it threw.
    void finish();

private:
    struct Shared;

    // Shared with the thread, which may outlive this object: it is detached,
    // so that finish() never waits for a thread that has nothing to do.
    std::shared_ptr<Shared> shared_;
    bool finished_ = false;
};

}  // namespace vm
