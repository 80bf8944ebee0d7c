#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace base {

// StackThread is a thread whose stack size its creator chooses, which std::thread cannot do:
// a session thread needs room for SQLite's parser on the deepest statement it may be sent.
// The stack is address space reserved at once and made resident only as it is used. The
// owner joins it (the destructor does when nobody did); move only.
class StackThread {
public:
    StackThread() = default;
    // Starts body on a new thread with stackBytes of stack. Throws std::system_error with
    // the system's reason when the thread cannot be made.
    StackThread(std::size_t stackBytes, std::function<void()> body);
    ~StackThread();
    StackThread(const StackThread&) = delete;
    StackThread& operator=(const StackThread&) = delete;
    StackThread(StackThread&& other) noexcept;
    StackThread& operator=(StackThread&& other) noexcept;

    bool joinable() const { return started_; }
    void join();

    // Bytes of stack left below the caller's frame on the calling thread (any thread; the
    // thread's bounds are read once and kept).
    static std::size_t roomLeft() noexcept;
    // The calling thread's whole stack, in bytes; zero when the system does not tell.
    static std::size_t stackBytes() noexcept;

private:
    pthread_t thread_{};
    bool started_ = false;
};

}  // namespace base
