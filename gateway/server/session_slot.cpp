/*
 * Guards one session pointer with a mutex that stays held during calls into the session, so a
 * Publication's destructor waits for a running stopSession() or runningStatement() to return.
 */
#include "gateway/server/session_slot.h"

#include "gateway/server/session.h"

namespace gateway {

SessionSlot::Publication::~Publication() {
    std::lock_guard lock(slot_.mutex_);
    slot_.session_ = nullptr;
}

SessionSlot::Publication SessionSlot::publish(Session& session) {
    std::lock_guard lock(mutex_);
    session_ = &session;
    // Built in the caller's place, since a Publication cannot be copied or moved.
    return Publication(*this);
}

void SessionSlot::stopSession(const char* reason) noexcept {
    std::lock_guard lock(mutex_);
    if (session_ != nullptr) {
        session_->stop(reason);
    }
}

bool SessionSlot::hasSession() {
    std::lock_guard lock(mutex_);
    return session_ != nullptr;
}

bool SessionSlot::runningStatement() {
    std::lock_guard lock(mutex_);
    return session_ != nullptr && session_->runningStatement();
}

}  // namespace gateway
