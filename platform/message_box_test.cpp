/*
 * Checks where MessageBoxA sends its message and what arrives there. The parameterized suite sets
 * four environment variables and a fake X probe, then asks messageBoxTarget() for its choice. The
 * other tests call MessageBoxA itself, once with standard error captured and once with a handler
 * installed in place of any output. Handler and probe are process-wide, so each test that sets one
 * clears it again.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/display_probe.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "testing/scoped_environment.h"

namespace platform {
namespace {

// Environment variables changed by one test are restored after it.
class EnvironmentTest : public testing::Test {
protected:
    void set(const char* name, const char* value) { environment_.set(name, value); }

private:
    testsupport::ScopedEnvironment environment_;
};

// One row of the rule table: the inputs and the expected target. A null pointer stands for an
// unset variable, which differs from an empty string.
struct Environment {
    const char* errors;
    const char* display;
    const char* wayland;
    const char* qpa;
    bool xAnswers;  // whether the X server named by DISPLAY accepts a connection
    MessageBoxTarget target;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Environment; it makes a failing row readable.
void PrintTo(const Environment& e, std::ostream* out) {
    auto show = [](const char* value) { return value != nullptr ? value : "(unset)"; };
    *out << "LAUNCHER_ERRORS=" << show(e.errors) << " DISPLAY=" << show(e.display)
         << " WAYLAND_DISPLAY=" << show(e.wayland) << " QT_QPA_PLATFORM=" << show(e.qpa)
         << (e.xAnswers ? " (X answers)" : " (X silent)");
}

class MessageBoxTargetTest : public EnvironmentTest,
                             public testing::WithParamInterface<Environment> {};

TEST_P(MessageBoxTargetTest, FollowsTheDisplayRule) {
    const Environment& e = GetParam();
    set("LAUNCHER_ERRORS", e.errors);
    set("DISPLAY", e.display);
    set("WAYLAND_DISPLAY", e.wayland);
    set("QT_QPA_PLATFORM", e.qpa);
    const bool answers = e.xAnswers;
    // Replaces the real connection attempt, so the outcome does not depend on an X server on the
    // test machine.
    setXDisplayProbeForTesting([answers] { return answers; });
    EXPECT_EQ(messageBoxTarget(), e.target);
    setXDisplayProbeForTesting({});
}

constexpr auto kStderr = MessageBoxTarget::StandardError;
constexpr auto kDisplay = MessageBoxTarget::Display;

// The rows cover the order of the checks: "stderr" wins even with a working display, empty
// variables count as unset, and any other LAUNCHER_ERRORS value such as "box" changes nothing. The
// Wayland row expects a display although X is silent.
INSTANTIATE_TEST_SUITE_P(
    Rule, MessageBoxTargetTest,
    testing::Values(Environment{"stderr", ":0", nullptr, nullptr, true, kStderr},
                    Environment{nullptr, nullptr, nullptr, nullptr, false, kStderr},
                    Environment{nullptr, "", "", nullptr, false, kStderr},
                    Environment{nullptr, ":0", nullptr, nullptr, true, kDisplay},
                    Environment{"box", nullptr, "wayland-0", nullptr, false, kDisplay},
                    Environment{nullptr, ":0", nullptr, "xcb", true, kDisplay},
                    Environment{nullptr, ":0", nullptr, "offscreen", true, kStderr},
                    Environment{nullptr, ":0", nullptr, "minimal", true, kStderr},
                    // A stale DISPLAY: the toolkit would end the process first.
                    Environment{nullptr, ":0", nullptr, nullptr, false, kStderr},
                    Environment{nullptr, ":0", nullptr, "xcb", false, kStderr}));

class MessageBoxStderrTest : public EnvironmentTest {};

TEST_F(MessageBoxStderrTest, WritesTheTextAsOneBlockWithLineFeeds) {
    set("LAUNCHER_ERRORS", "stderr");
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "Lead.\r\n\r\nSystem text\r\n", nullptr, MB_ICONERROR), IDOK);
    EXPECT_EQ(MessageBoxA(nullptr, "no line break", nullptr, MB_ICONERROR), IDOK);
    EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_ICONERROR), IDOK);
    // The first text already ends in a line feed and gets no other, the second gains one, and the
    // null text becomes a lone line feed, hence the two at the end.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Lead.\n\nSystem text\nno line break\n\n");
}

TEST(MessageBoxHandler, ReceivesTextCaptionAndStyle) {
    std::string seen;
    // An installed handler is asked before the target is chosen, so this test needs no
    // environment, and its return value becomes that of MessageBoxA.
    setMessageBoxHandlerForTesting(
        [&](const std::string& text, const std::string& caption, UINT type) {
            seen = text + "|" + caption + "|" + std::to_string(type);
            return 7;
        });
    EXPECT_EQ(MessageBoxA(nullptr, "text", nullptr, MB_ICONERROR), 7);
    // The null caption turns into "Error", and MB_ICONERROR is 0x10, printed as 16.
    EXPECT_EQ(seen, "text|Error|16");
    EXPECT_EQ(MessageBoxA(nullptr, nullptr, "Title", MB_OK), 7);
    EXPECT_EQ(seen, "|Title|0");
    // The handler refers to the local `seen`, so it must be gone before the test returns.
    setMessageBoxHandlerForTesting(nullptr);
}

}  // namespace
}  // namespace platform
