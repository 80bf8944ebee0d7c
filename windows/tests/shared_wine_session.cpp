/*
 * All callers share the one pointer behind session(): sharedWineSession() fills it on request if
 * Wine is available, and a gtest global environment resets it in teardown rather than leaving that
 * to static destruction.
 */
#include "windows/tests/shared_wine_session.h"

#include <gtest/gtest.h>

#include <memory>

namespace windows {

namespace {

std::unique_ptr<WineSession>& session() {
    static std::unique_ptr<WineSession> instance;
    return instance;
}

class SessionEnd : public testing::Environment {
public:
    void TearDown() override { session().reset(); }
};

const testing::Environment* const sessionEnd =
    testing::AddGlobalTestEnvironment(new SessionEnd);  // gtest owns it

}  // namespace

WineSession* sharedWineSession() {
    if (session() == nullptr && WineSession::available()) {
        session() = std::make_unique<WineSession>();
    }
    return session().get();
}

}  // namespace windows
