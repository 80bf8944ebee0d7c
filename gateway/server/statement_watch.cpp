#include "gateway/server/statement_watch.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "gateway/backend/backend.h"

namespace gateway {

namespace {

// True when the bytes waiting on fd, unread, begin with the line "$cancel" (its line end may
// still be on the way after a CR).
bool cancelLineWaits(int fd) {
    constexpr std::string_view kCancel = "$cancel";
    std::array<char, kCancel.size() + 1> bytes{};
    const ssize_t got = ::recv(fd, bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
    if (got != static_cast<ssize_t>(bytes.size())) {
        return false;
    }
    const char end = bytes.back();
    return std::string_view(bytes.data(), kCancel.size()) == kCancel &&
           (end == '\r' || end == '\n');
}

}  // namespace

// The watching thread and the entries it looks at, a list through the entries themselves so
// that watching a statement allocates nothing.
class StatementWatch::Watcher {
public:
    static Watcher& instance() {
        static Watcher watcher;
        return watcher;
    }

    ~Watcher() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        if (thread.joinable()) {
            thread.join();
        }
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    Watcher(Watcher&&) = delete;
    Watcher& operator=(Watcher&&) = delete;

    void loop() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (first == nullptr) {
                // Until add() sees idle and wakes the thread; a wake-up that finds the list
                // empty again goes back to waiting as idle.
                idle = true;
                wake.wait(lock);
                idle = false;
                continue;
            }
            // A statement shorter than the interval is never looked at.
            wake.wait_for(lock, kInterval, [this] { return stopping; });
            if (first != nullptr) {
                check(first);
            }
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    Entry* first = nullptr;
    // The thread waits for a first entry (rather than for the next look).
    bool idle = false;
    bool stopping = false;

private:
    Watcher() = default;
};

StatementWatch::Entry::Entry(int fd, std::chrono::milliseconds timeout,
                             BackendConnection& connection, CancelBy cancelBy)
    : fd_(fd),
      cancelBy_(cancelBy),
      timed_(timeout.count() > 0),
      deadline_(std::chrono::steady_clock::now() + timeout),
      connection_(connection) {
    add(this);
}

StatementWatch::Entry::~Entry() {
    remove(this);
}

void StatementWatch::add(Entry* entry) {
    Watcher& watcher = Watcher::instance();
    std::lock_guard lock(watcher.mutex);
    if (!watcher.thread.joinable()) {
        watcher.thread = std::thread([&watcher] { watcher.loop(); });
    }
    entry->next_ = watcher.first;
    if (watcher.first != nullptr) {
        watcher.first->previous_ = entry;
    }
    watcher.first = entry;
    if (watcher.idle) {
        watcher.idle = false;
        watcher.wake.notify_one();
    }
}

void StatementWatch::remove(Entry* entry) {
    Watcher& watcher = Watcher::instance();
    std::lock_guard lock(watcher.mutex);
    if (entry->previous_ != nullptr) {
        entry->previous_->next_ = entry->next_;
    } else {
        watcher.first = entry->next_;
    }
    if (entry->next_ != nullptr) {
        entry->next_->previous_ = entry->previous_;
    }
}

void StatementWatch::check(Entry* first) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<pollfd> sockets;
    std::vector<Entry*> polled;
    for (Entry* entry = first; entry != nullptr; entry = entry->next_) {
        if (entry->verdict_ != Verdict::None) {
            // Cancelled already; a statement between two steps may need telling again.
            entry->connection_.cancel();
            continue;
        }
        if (entry->timed_ && now >= entry->deadline_) {
            entry->verdict_ = Verdict::TimedOut;
            entry->connection_.cancel();
            continue;
        }
        const short asked = entry->cancelBy_ == CancelBy::None ? 0 : POLLIN;
        sockets.push_back({entry->fd_, static_cast<short>(POLLRDHUP | asked), 0});
        polled.push_back(entry);
    }
    if (sockets.empty() || ::poll(sockets.data(), sockets.size(), 0) <= 0) {
        return;
    }
    for (std::size_t index = 0; index < sockets.size(); ++index) {
        // The client closed its end (or the connection broke): nobody waits for the answer.
        if ((sockets[index].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            polled[index]->verdict_ = Verdict::ClientGone;
            polled[index]->connection_.cancel();
            continue;
        }
        // The client asked for the cancel of its statement.
        if ((sockets[index].revents & POLLIN) != 0 &&
            (polled[index]->cancelBy_ == CancelBy::AnyInput ||
             cancelLineWaits(sockets[index].fd))) {
            polled[index]->verdict_ = Verdict::Cancelled;
            polled[index]->connection_.cancel();
        }
    }
}

}  // namespace gateway
