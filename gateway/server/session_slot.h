#pragma once

#include <mutex>

namespace gateway {

class Session;

// SessionSlot is where a session thread shows the session it runs to the threads that may have
// to stop it (the gateway's stop() and destructor) or count it. The session thread publishes
// its session for exactly as long as the session lives: publish() hands back a Publication
// whose destructor withdraws the session under the slot's lock, on every way out of the
// thread's scope, an exception included, so the slot never points at a session that is gone.
// Any thread; one session at a time.
class SessionSlot {
public:
    class [[nodiscard]] Publication {
    public:
        ~Publication();
        Publication(const Publication&) = delete;
        Publication& operator=(const Publication&) = delete;
        Publication(Publication&&) = delete;
        Publication& operator=(Publication&&) = delete;

    private:
        friend class SessionSlot;
        explicit Publication(SessionSlot& slot) : slot_(slot) {}
        SessionSlot& slot_;
    };

    SessionSlot() = default;
    SessionSlot(const SessionSlot&) = delete;
    SessionSlot& operator=(const SessionSlot&) = delete;

    // Makes session visible until the Publication goes; the session must outlive it.
    Publication publish(Session& session);
    // Stops the published session, if there is one; reason as Session::stop takes it.
    void stopSession(const char* reason = nullptr) noexcept;
    bool hasSession();
    // True while the published session runs a statement.
    bool runningStatement();

private:
    std::mutex mutex_;
    Session* session_ = nullptr;
};

}  // namespace gateway
