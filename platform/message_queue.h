#pragma once

// The message queue of one thread, and the process-wide table that finds a
// thread's queue by thread id. A queue is made for a thread by
// MessageQueue::ofCurrentThread() and taken out of the table when the thread
// ends. Posting is allowed from any thread; taking only from the owner.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/win32.h"

namespace platform {

class MessageQueue {
public:
    // The calling thread's queue, made and entered in the table on first use.
    static MessageQueue& ofCurrentThread();
    // The queue of thread `threadId`, or null when that thread has none.
    static std::shared_ptr<MessageQueue> ofThread(DWORD threadId);

    void post(const MSG& message);
    // Waits for the next message and removes it.
    MSG take();

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<MSG> messages_;
};

}  // namespace platform
