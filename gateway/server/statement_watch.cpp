#include "gateway/server/statement_watch.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <condition_variable>
#include <cstddef>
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

// One place where a statement is watched: a thread's own, or one that an entry took for
// itself. Slots sit apart from each other in memory, so that the sessions' stores do not
// contend for one cache line.
class alignas(64) StatementWatch::Slot {
public:
    // The entry watched here, or null.
    std::atomic<Entry*> entry = nullptr;
    // 1 while the watching thread looks at the entry it read from here (an int, which the
    // atomic wait of an ending entry blocks on in the kernel).
    std::atomic<int> held = 0;
    // Whether a thread or an entry has the slot.
    std::atomic<bool> taken = false;
    // Set before the slot joins the list, and never changed.
    Slot* next = nullptr;
};

// The watching thread and the list of slots it looks through.
class StatementWatch::Watcher {
public:
    static Watcher& instance() {
        static Watcher watcher;
        return watcher;
    }

    ~Watcher() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    Watcher(Watcher&&) = delete;
    Watcher& operator=(Watcher&&) = delete;

    // A slot no thread or entry has, taken; a new one when every slot is taken. Slots are
    // never freed: a thread that ends gives its slot back to the list, and the list stays
    // reachable for the whole process, after this object too (a session thread may end after
    // the process's static objects).
    static Slot* takeSlot() {
        for (Slot* slot = slots_.load(); slot != nullptr; slot = slot->next) {
            bool free = false;
            if (!slot->taken.load(std::memory_order_relaxed) &&
                slot->taken.compare_exchange_strong(free, true, std::memory_order_acquire)) {
                return slot;
            }
        }
        auto* slot = new Slot;
        slot->taken.store(true, std::memory_order_relaxed);
        Slot* first = slots_.load();
        do {
            slot->next = first;
        } while (!slots_.compare_exchange_weak(first, slot));
        return slot;
    }

    // The calling thread's slot, taken at its first statement and given back when it ends.
    static Slot* threadSlot() {
        struct Lease {
            Slot* slot = nullptr;
            Lease() = default;
            Lease(const Lease&) = delete;
            Lease& operator=(const Lease&) = delete;
            Lease(Lease&&) = delete;
            Lease& operator=(Lease&&) = delete;
            ~Lease() {
                if (slot != nullptr) {
                    slot->taken.store(false, std::memory_order_release);
                }
            }
        };
        thread_local Lease lease;
        if (lease.slot == nullptr) {
            lease.slot = takeSlot();
        }
        return lease.slot;
    }

    // Called after an entry is put into its slot: wakes the thread if it sleeps for want of
    // entries. It reads its flag after the store (both in the one order of sequentially
    // consistent operations), and the thread looks at the slots after it set the flag, so
    // one of them sees the other.
    void entryAdded() {
        if (sleeping_.load()) {
            {
                std::lock_guard lock(mutex_);
                sleeping_.store(false);
            }
            wake_.notify_one();
        }
    }

private:
    Watcher() {
        thread_ = std::thread([this] { loop(); });
    }

    static bool anyWatched() {
        for (Slot* slot = slots_.load(); slot != nullptr; slot = slot->next) {
            if (slot->entry.load() != nullptr) {
                return true;
            }
        }
        return false;
    }

    // Holds every slot that has an entry, and lists those entries. A slot is marked before
    // its entry is read again, so that an entry that ends meanwhile either is seen gone
    // here, or sees the mark and waits for release().
    void hold() {
        watched_.clear();
        held_.clear();
        for (Slot* slot = slots_.load(); slot != nullptr; slot = slot->next) {
            if (slot->entry.load(std::memory_order_relaxed) == nullptr) {
                continue;
            }
            slot->held.store(1);
            Entry* entry = slot->entry.load();
            if (entry == nullptr) {
                release(slot);
                continue;
            }
            watched_.push_back(entry);
            held_.push_back(slot);
        }
    }

    static void release(Slot* slot) {
        slot->held.store(0);
        slot->held.notify_all();
    }

    void loop() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (!anyWatched()) {
                // Until entryAdded() sees the flag and wakes the thread; an entry put in
                // before the flag was set is seen by the second look.
                sleeping_.store(true);
                if (!anyWatched()) {
                    wake_.wait(lock, [this] { return stopping_ || !sleeping_.load(); });
                }
                sleeping_.store(false);
                continue;
            }
            // A statement shorter than the interval is never looked at.
            if (wake_.wait_for(lock, kInterval, [this] { return stopping_; })) {
                break;
            }
            hold();
            if (!watched_.empty()) {
                check(watched_);
            }
            for (Slot* slot : held_) {
                release(slot);
            }
        }
    }

    // The list of every slot ever made, newest first; constant-initialized and never
    // destroyed.
    static constinit inline std::atomic<Slot*> slots_ = nullptr;

    // The thread's sleep and its end; the statements never take this lock but to wake it.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    // The thread waits for a first entry (rather than for the next look).
    std::atomic<bool> sleeping_ = false;
    // The watching thread's own: the entries of one look and the slots it holds for them.
    std::vector<Entry*> watched_;
    std::vector<Slot*> held_;
    std::thread thread_;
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
    Slot* slot = Watcher::threadSlot();
    if (slot->entry.load(std::memory_order_relaxed) != nullptr) {
        // The thread watches a statement already: this one takes a slot of its own.
        slot = Watcher::takeSlot();
        entry->ownSlot_ = true;
    }
    entry->slot_ = slot;
    slot->entry.store(entry);
    watcher.entryAdded();
}

void StatementWatch::remove(Entry* entry) {
    Slot* slot = entry->slot_;
    slot->entry.store(nullptr);
    // The watching thread may have read the entry just before: it is done with it once it
    // lets go of the slot.
    while (slot->held.load() != 0) {
        slot->held.wait(1);
    }
    if (entry->ownSlot_) {
        slot->taken.store(false, std::memory_order_release);
    }
}

void StatementWatch::check(const std::vector<Entry*>& watched) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<pollfd> sockets;
    std::vector<Entry*> polled;
    for (Entry* entry : watched) {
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
