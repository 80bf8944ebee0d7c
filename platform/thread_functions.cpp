// Threads and the thread message functions.

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>

#include "platform/message_queue.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

// What a thread HANDLE points to. It holds only the id, so deleting it has no effect on the
// running thread.
struct ThreadObject {
    DWORD threadId = 0;
};

// What a new thread needs; it lives on the creating thread's stack until the
// new thread has reported its id.
struct StartBlock {
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;
    std::mutex mutex;
    std::condition_variable started;
    DWORD threadId = 0;
    bool ready = false;
};

void* threadMain(void* argument) {
    auto* block = static_cast<StartBlock*>(argument);
    // Copied out before ready is set, because CreateThread may return and destroy the block right
    // after that.
    const LPTHREAD_START_ROUTINE start = block->start;
    const LPVOID parameter = block->parameter;
    {
        std::lock_guard lock(block->mutex);
        block->threadId = GetCurrentThreadId();
        block->ready = true;
        block->started.notify_one();  // under the lock: the block goes once it is seen
    }
    // The routine's result is dropped: the thread is detached, so nobody can collect it.
    start(parameter);
    return nullptr;
}

// Guards injectedFailure, which a test may set while another thread is in CreateThread.
std::mutex failureMutex;
std::optional<DWORD> injectedFailure;

// Milliseconds of the monotonic clock: 5 s and 250000000 ns give 5250. The cast to 32 bits makes
// the value wrap after about 49.7 days, so compare times by unsigned difference.
DWORD messageTime() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<DWORD>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

}  // namespace

namespace platform {

void setCreateThreadFailureForTesting(std::optional<DWORD> lastError) {
    std::lock_guard lock(failureMutex);
    injectedFailure = lastError;
}

}  // namespace platform

HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId) {
    (void)security;
    {
        std::lock_guard lock(failureMutex);
        // Tests whether a value is present, not whether it is non-zero, so an injected 0 also
        // fails the call.
        if (injectedFailure) {
            SetLastError(*injectedFailure);
            return nullptr;
        }
    }
    if (start == nullptr || creationFlags != 0) {
        SetLastError(EINVAL);
        return nullptr;
    }
    pthread_attr_t attributes;
    // The pthread functions return their error instead of setting errno. Each later step runs only
    // while error is 0, so the first failure is the one reported.
    int error = pthread_attr_init(&attributes);
    if (error == 0) {
        // As on Windows, a size below the system's minimum is rounded up.
        const SIZE_T minimum = static_cast<SIZE_T>(PTHREAD_STACK_MIN);
        error = pthread_attr_setstacksize(
            &attributes, stackSize == 0 ? kDefaultThreadStackSize : std::max(stackSize, minimum));
    }
    if (error == 0) {
        // Detached because CloseHandle never joins; the system reclaims the thread's resources
        // when it ends.
        error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    }
    StartBlock block;
    block.start = start;
    block.parameter = parameter;
    pthread_t thread{};
    if (error == 0) {
        error = pthread_create(&thread, &attributes, threadMain, &block);
    }
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        SetLastError(static_cast<DWORD>(error));
        return nullptr;
    }
    std::unique_lock lock(block.mutex);
    // The block is on this stack, so returning before the thread has reported would leave it with
    // a dangling pointer. The predicate covers a report made before the wait begins as well as
    // spurious wake-ups.
    block.started.wait(lock, [&] { return block.ready; });
    if (threadId != nullptr) {
        *threadId = block.threadId;
    }
    // The caller owns this object and releases it with one CloseHandle call.
    return new ThreadObject{block.threadId};
}

BOOL CloseHandle(HANDLE handle) {
    if (handle == nullptr) {
        SetLastError(EBADF);
        return FALSE;
    }
    delete static_cast<ThreadObject*>(handle);
    return TRUE;
}

DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(::syscall(SYS_gettid));
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    // The shared pointer keeps the queue alive through the post, even if the target thread ends
    // meanwhile.
    const std::shared_ptr<platform::MessageQueue> queue =
        platform::MessageQueue::ofThread(threadId);
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    MSG record;
    record.message = message;
    record.wParam = wParam;
    record.lParam = lParam;
    record.time = messageTime();
    queue->post(record);
    return TRUE;
}

BOOL GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
    if (message == nullptr || window != nullptr || filterMin != 0 || filterMax != 0) {
        SetLastError(EINVAL);
        // -1 counts as true, so a loop that tests only for non-zero would carry on after this
        // failure.
        return -1;
    }
    *message = platform::MessageQueue::ofCurrentThread().take();
    // The record is filled in for WM_QUIT too, so the caller can still read its wParam.
    return message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG* message) {
    (void)message;
    return FALSE;
}

LRESULT DispatchMessageA(const MSG* message) {
    (void)message;
    return 0;
}
