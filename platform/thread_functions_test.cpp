/*
 * Runs real threads against the Win32 thread functions. New threads report through a struct on the
 * test's stack, so each test that starts one waits for a message or a flag before it reads the
 * results or returns. The remaining tests cover calls that must fail, including a creation failure
 * injected through the testing seam.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <thread>

#include "platform/com.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

struct ThreadProbe {
    DWORD threadId = 0;
    // Starts at 1 so that a 0 found later proves the thread wrote it.
    DWORD lastErrorSeen = 1;
    std::size_t stackSize = 0;
    DWORD poster = 0;
};

DWORD probeThread(LPVOID parameter) {
    auto* probe = static_cast<ThreadProbe*>(parameter);
    probe->threadId = GetCurrentThreadId();
    probe->lastErrorSeen = GetLastError();  // a new thread starts with 0
    SetLastError(77);                       // must not reach the other thread
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &probe->stackSize);
    pthread_attr_destroy(&attributes);
    // Posted after the probe is filled in, so its fields are complete once the test has received
    // this message.
    PostThreadMessageA(probe->poster, WM_USER, 5, 6);
    // The quit message carries an HRESULT in wParam, which the test reads back after GetMessageA
    // has returned 0.
    PostThreadMessageA(probe->poster, WM_QUIT, static_cast<WPARAM>(0x80004005u), 0);
    return 0;
}

TEST(Threads, RunAtOnceWithTheirOwnLastErrorAndAFullSizeStack) {
    ThreadProbe probe;
    probe.poster = GetCurrentThreadId();
    // CoInitialize gives this thread the queue the new thread posts to.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // Must still be 12 at the end, although the new thread sets its own last error to 77.
    SetLastError(12);
    DWORD reportedId = 0;
    const HANDLE thread = CreateThread(nullptr, 0, probeThread, &probe, 0, &reportedId);
    ASSERT_NE(thread, nullptr);

    MSG message{};
    // Blocks until the new thread posts, which also serves as the wait for its results.
    ASSERT_NE(GetMessageA(&message, nullptr, 0, 0), 0);
    EXPECT_EQ(message.message, WM_USER);
    EXPECT_EQ(message.wParam, 5u);
    EXPECT_EQ(message.lParam, 6);
    EXPECT_EQ(TranslateMessage(&message), FALSE);
    EXPECT_EQ(DispatchMessageA(&message), 0);
    EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), 0);
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(static_cast<DWORD>(message.wParam), 0x80004005u);

    EXPECT_EQ(reportedId, probe.threadId);
    EXPECT_NE(probe.threadId, GetCurrentThreadId());
    EXPECT_EQ(probe.lastErrorSeen, 0u);
    EXPECT_EQ(GetLastError(), 12u);
    EXPECT_GE(probe.stackSize, kDefaultThreadStackSize);
    EXPECT_TRUE(CloseHandle(thread));
    CoUninitialize();
}

DWORD noteStack(LPVOID parameter) {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, static_cast<std::size_t*>(parameter));
    pthread_attr_destroy(&attributes);
    return 0;
}

TEST(Threads, AStackBelowTheMinimumIsRoundedUp) {
    // A thread handle cannot be waited on here, so this flag tells the test when the new thread
    // has finished with the locals it points to.
    std::atomic<bool> done{false};
    std::size_t stackSize = 0;
    struct Probe {
        std::size_t* size;
        std::atomic<bool>* done;
    } probe{&stackSize, &done};
    // Asks for a stack of 1 byte, which pthread_attr_setstacksize would refuse with EINVAL if
    // CreateThread passed it on unchanged.
    const HANDLE thread = CreateThread(
        nullptr, 1,
        [](LPVOID parameter) -> DWORD {
            auto* p = static_cast<Probe*>(parameter);
            noteStack(p->size);
            // Stored after the size is written, so the test sees the size once it sees true.
            p->done->store(true);
            return 0;
        },
        &probe, 0, nullptr);
    ASSERT_NE(thread, nullptr) << GetLastError();
    while (!done.load()) {
        std::this_thread::yield();
    }
    EXPECT_GE(stackSize, static_cast<std::size_t>(PTHREAD_STACK_MIN));
    CloseHandle(thread);
}

TEST(Threads, PostingToAThreadWithoutQueueFails) {
    // Far above the largest thread id Linux hands out, so no running thread can have it.
    EXPECT_FALSE(PostThreadMessageA(0x7FFFFFF0, WM_QUIT, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(Threads, GetMessageWithoutARecordReturnsMinusOne) {
    // The null record is refused before the queue is read, so the call returns at once instead of
    // waiting for a message.
    EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
}

DWORD neverRuns(LPVOID) {
    return 0;
}

TEST(Threads, InjectedCreateThreadFailureKeepsItsLastError) {
    // The 0 case shows that an injected failure without an error number is still a failure.
    for (DWORD error : {static_cast<DWORD>(EAGAIN), DWORD{0}}) {
        platform::setCreateThreadFailureForTesting(error);
        // A value that differs from both injected errors, so the check below proves that
        // CreateThread wrote the last error.
        SetLastError(99);
        EXPECT_EQ(CreateThread(nullptr, 0, neverRuns, nullptr, 0, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), error);
    }
    // The setting is process-wide and would make later tests' CreateThread calls fail.
    platform::setCreateThreadFailureForTesting(std::nullopt);
}

}  // namespace
