// Runs the assembled Morvadine program on a virtual display of its own, closes
// its window the way a window manager does and checks how the process ends.

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Status, ...) would clash with its names.
#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "test_support.h"
#include "testing/child_process.h"
#include "testing/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
// Applied twice, to the wait for the window and to the wait for the exit, so a stuck program fails
// the test after about a minute of waiting at most.
constexpr auto kPatience = std::chrono::seconds(30);

// A connection to an X display, closed at the end.
class XConnection {
public:
    // XOpenDisplay returns null when it cannot connect, and the null is kept, so get() must be
    // checked before use.
    explicit XConnection(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
    ~XConnection() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    // A copy would close the same connection a second time.
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    ::Display* get() const { return display_; }

private:
    ::Display* display_;
};

// The mapped top-level window whose title begins with `prefix`.
std::optional<Window> findWindow(::Display* display, const std::string& prefix) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // Only direct children of the root are searched. The test starts no window manager that would
    // put the program's window inside a frame of its own.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return std::nullopt;
    }
    std::optional<Window> found;
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        // A window that exists but is not shown yet is passed over; a later poll finds it.
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
            attributes.map_state != IsViewable) {
            continue;
        }
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Success does not prove there is a title: the call also succeeds for an absent property
        // and then leaves data null. The length counts 32-bit units, so up to 4096 bytes are read.
        if (XGetWindowProperty(display, children[i], netName, 0, 1024, False, utf8, &type, &format,
                               &items, &after, &data) == Success &&
            data != nullptr) {
            // With position 0, rfind can match only at the very start, which makes it a prefix
            // test.
            if (std::string(reinterpret_cast<char*>(data), items).rfind(prefix, 0) == 0) {
                found = children[i];
            }
            XFree(data);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

TEST(MorvadineDeliverable, ClosingItsWindowEndsTheProgramWithStatusZero) {
    ScratchDirectory scratch;

    // Declared before the program and the connection, hence destroyed after both.
    const testsupport::Xvfb server({"-screen", "0", "1024x768x24"}, XVFB_PROGRAM);
    ASSERT_FALSE(server.display().empty()) << server.failure();
    const std::string& displayName = server.display();

    // A start-up failure goes to standard error instead of a box nobody closes.
    testsupport::ChildProcess program(
        MORVADINE_PROGRAM, {},
        {"DISPLAY=" + displayName, "QT_QPA_PLATFORM=xcb", "LAUNCHER_ERRORS=stderr"});
    XConnection display(displayName);
    ASSERT_NE(display.get(), nullptr);

    std::optional<Window> window;
    const auto deadline = Clock::now() + kPatience;
    while (!(window = findWindow(display.get(), "Morvadine")) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(window.has_value()) << "the calculator's window did not appear";

    // The close request of the WM_PROTOCOLS convention. Format 32 makes the receiver read the data
    // as longs: first the request, then a time stamp.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = *window;
    close.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] =
        static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window. Xlib buffers
    // requests, so without the flush the wait below could begin before the message has left.
    XSendEvent(display.get(), *window, False, NoEventMask, &close);
    XFlush(display.get());

    const testsupport::ChildProcess::Result ended = program.finish(kPatience);
    // The exit status is looked at only after a timeout and a signal have been ruled out, so each
    // kind of failure has its own message.
    ASSERT_FALSE(ended.timedOut) << "the program went on after its window was closed";
    ASSERT_EQ(ended.signal, 0) << "ended by a signal: " << ended.err;
    EXPECT_EQ(ended.status, 0) << ended.err;
}

}  // namespace
