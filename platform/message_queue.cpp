/*
 * Gives each thread that asks for one a message queue and lets other threads find it by thread id.
 * The first call of ofCurrentThread() builds a thread-local owner that enters the queue in a
 * locked table, and the owner's destructor takes it out again. Each queue has its own mutex, so
 * posting to one thread does not hold up the table or other queues.
 */
#include "platform/message_queue.h"

#include <unordered_map>

namespace platform {
namespace {

class QueueTable {
public:
    static QueueTable& instance() {
        // Never destroyed: threads may post while the process ends.
        static QueueTable* table = new QueueTable;
        return *table;
    }

    void add(DWORD threadId, std::shared_ptr<MessageQueue> queue) {
        std::lock_guard lock(mutex_);
        queues_[threadId] = std::move(queue);
    }

    void remove(DWORD threadId) {
        std::lock_guard lock(mutex_);
        queues_.erase(threadId);
    }

    // Returns shared ownership, so a poster can finish with the queue even if its thread ends and
    // removes the entry meanwhile.
    std::shared_ptr<MessageQueue> find(DWORD threadId) {
        std::lock_guard lock(mutex_);
        const auto found = queues_.find(threadId);
        return found == queues_.end() ? nullptr : found->second;
    }

private:
    std::mutex mutex_;
    std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> queues_;
};

// Owns the calling thread's entry in the table for the thread's life.
class ThreadQueue {
public:
    ThreadQueue() : threadId_(GetCurrentThreadId()), queue_(std::make_shared<MessageQueue>()) {
        QueueTable::instance().add(threadId_, queue_);
    }
    ~ThreadQueue() { QueueTable::instance().remove(threadId_); }

    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    MessageQueue& queue() { return *queue_; }

private:
    DWORD threadId_;
    std::shared_ptr<MessageQueue> queue_;
};

}  // namespace

MessageQueue& MessageQueue::ofCurrentThread() {
    thread_local ThreadQueue own;
    return own.queue();
}

std::shared_ptr<MessageQueue> MessageQueue::ofThread(DWORD threadId) {
    return QueueTable::instance().find(threadId);
}

void MessageQueue::post(const MSG& message) {
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
    }
    // Notified after the lock is released, so the woken thread need not wait for it; one wake-up
    // is enough because only the owner takes.
    arrived_.notify_one();
}

MSG MessageQueue::take() {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping and after each wake-up, which covers messages posted
    // earlier and spurious wake-ups.
    arrived_.wait(lock, [this] { return !messages_.empty(); });
    MSG message = messages_.front();
    messages_.pop_front();
    return message;
}

}  // namespace platform
