#pragma once

#include <atomic>
#include <chrono>
#include <vector>

namespace gateway {

class BackendConnection;

// StatementWatch looks after the statements that run in the gateway's sessions, on one
// thread of its own for the whole process, a few times a second: a statement whose client
// has closed its connection, that has run longer than its time-out, or whose client asked
// for its cancel, is cancelled through its connection. A statement is watched for as long as
// its Entry lives; while none is, the thread sleeps.
//
// Starting and ending a watch takes no lock that the sessions share: each thread that runs
// statements has a slot of its own (from a list that only grows, its slots reused by later
// threads), and an entry is put into its slot and taken out of it with one atomic store each.
// The watching thread marks a slot while it looks at the entry in it, and an entry that ends
// meanwhile waits for the mark to go.
class StatementWatch {
    // Where a statement is watched, with the thread that looks at it (statement_watch.cpp).
    class Slot;

public:
    // Why a statement was cancelled.
    enum class Verdict { None, ClientGone, TimedOut, Cancelled };

    // How the client of a statement asks for its cancel while it runs. Line: the bytes waiting
    // on the connection begin with the line "$cancel" (read with MSG_PEEK, so the line stays
    // for the session to read and drop after the answer). AnyInput: any byte waiting counts,
    // for a connection whose bytes cannot be looked at from outside its thread (TLS); a client
    // that was offered the cancel sends nothing else while its statement runs.
    enum class CancelBy { None, Line, AnyInput };

    // Puts one statement under watch: the client's connection fd and the time-out (zero:
    // none), counted from now. connection must outlive the entry.
    class Entry {
    public:
        Entry(int fd, std::chrono::milliseconds timeout, BackendConnection& connection,
              CancelBy cancelBy = CancelBy::None);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        Entry(Entry&&) = delete;
        Entry& operator=(Entry&&) = delete;

        Verdict verdict() const { return verdict_.load(); }

    private:
        friend class StatementWatch;
        int fd_;
        CancelBy cancelBy_;
        bool timed_;
        std::chrono::steady_clock::time_point deadline_;
        BackendConnection& connection_;
        std::atomic<Verdict> verdict_ = Verdict::None;
        // Where the entry is, and whether it took that slot for itself alone (an entry made
        // while another of the same thread is watched) rather than its thread's.
        Slot* slot_ = nullptr;
        bool ownSlot_ = false;
    };

    // How often the watched statements are looked at.
    static constexpr std::chrono::milliseconds kInterval{50};

private:
    class Watcher;
    static void add(Entry* entry);
    static void remove(Entry* entry);
    // Looks at every entry of watched once; called by the watching thread while it holds
    // their slots.
    static void check(const std::vector<Entry*>& watched);
};

}  // namespace gateway
