/*
 * Runs one piece of work on either a new detached thread or the thread that calls finish(),
 * whichever claims it first. Both sides hold the same Shared block, whose state moves from Waiting
 * through Running to Done under its mutex. The side that loses the claim either leaves (the
 * thread) or waits for Done (the caller). An exception from the work is kept in the block and
 * rethrown in finish().
 */
#include "vm/overlapped_task.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace vm {

struct OverlappedTask::Shared {
    enum class State { Waiting, Running, Done };

    explicit Shared(std::function<void()> task) : work(std::move(task)) {}

    // Takes the work when nobody has; false when the other thread has it.
    bool claim() {
        std::lock_guard lock(mutex);
        if (state != State::Waiting) {
            return false;
        }
        state = State::Running;
        return true;
    }

    void runClaimed() noexcept {
        std::exception_ptr thrown;
        try {
            work();
        } catch (...) {
            thrown = std::current_exception();
        }
        work = nullptr;  // what it holds goes on the thread that ran it
        // Outcome and state change under one lock, so a waiter that sees Done also sees the
        // failure.
        std::lock_guard lock(mutex);
        failure = thrown;
        state = State::Done;
        done.notify_all();
    }

    std::function<void()> work;
    std::mutex mutex;
    std::condition_variable done;
    State state = State::Waiting;
    std::exception_ptr failure;
};

OverlappedTask::OverlappedTask(std::function<void()> work)
    : shared_(std::make_shared<Shared>(std::move(work))) {
    try {
        std::thread([shared = shared_] {
            if (shared->claim()) {
                shared->runClaimed();
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread: finish() does the work.
    }
}

OverlappedTask::~OverlappedTask() {
    if (!finished_) {
        try {
            finish();
        } catch (...) {
            // Nobody asked for the outcome.
        }
    }
}

void OverlappedTask::finish() {
    // Set before anything can throw, so the destructor does not finish again after a rethrow.
    finished_ = true;
    if (shared_->claim()) {
        shared_->runClaimed();
    } else {
        std::unique_lock lock(shared_->mutex);
        shared_->done.wait(lock, [this] { return shared_->state == Shared::State::Done; });
    }
    if (shared_->failure) {
        // Taking the exception out lets a second finish() return quietly.
        std::rethrow_exception(std::exchange(shared_->failure, nullptr));
    }
}

}  // namespace vm
