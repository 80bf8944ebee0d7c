// Runs the assembled Morvadine program on a virtual display of its own, closes
// its window the way a window manager does and checks how the process ends.

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Status, ...) would clash with its names.
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(30);

// A started process, killed and reaped when it is still running at the end.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
          posix_spawn_file_actions_t* actions = nullptr) {
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        std::vector<std::string> envStrings(extraEnvironment);
        for (char** e = environ; *e != nullptr; ++e) {
            envStrings.emplace_back(*e);
        }
        std::vector<char*> env;
        for (const std::string& e : envStrings) {
            env.push_back(const_cast<char*>(e.c_str()));
        }
        env.push_back(nullptr);
        const int error = posix_spawn(&pid_, args[0], actions, nullptr, args.data(), env.data());
        if (error != 0) {
            throw std::system_error(error, std::generic_category(), "posix_spawn " + argv[0]);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The wait status once the process has ended, or nothing after `limit`.
    std::optional<int> waitFor(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return status;
            }
            if (Clock::now() >= deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    pid_t pid_ = -1;
};

// A connection to an X display, closed at the end.
class XConnection {
public:
    explicit XConnection(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
    ~XConnection() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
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
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return std::nullopt;
    }
    std::optional<Window> found;
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
            attributes.map_state != IsViewable) {
            continue;
        }
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], netName, 0, 1024, False, utf8, &type, &format,
                               &items, &after, &data) == Success &&
            data != nullptr) {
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

    // Xvfb picks a free display number and writes it to the pipe.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0) << std::strerror(errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 3);
    Child server(
        {XVFB_PROGRAM, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {},
        &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string number;
    char c = 0;
    while (::read(pipeEnds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    ::close(pipeEnds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb reported no display";
    const std::string displayName = ":" + number;

    // A start-up failure goes to standard error instead of a box nobody closes.
    Child program({MORVADINE_PROGRAM},
                  {"DISPLAY=" + displayName, "QT_QPA_PLATFORM=xcb", "LAUNCHER_ERRORS=stderr"});
    XConnection display(displayName);
    ASSERT_NE(display.get(), nullptr);

    std::optional<Window> window;
    const auto deadline = Clock::now() + kPatience;
    while (!(window = findWindow(display.get(), "Morvadine")) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(window.has_value()) << "the calculator's window did not appear";

    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = *window;
    close.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] =
        static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display.get(), *window, False, NoEventMask, &close);
    XFlush(display.get());

    const std::optional<int> status = program.waitFor(kPatience);
    ASSERT_TRUE(status.has_value()) << "the program went on after its window was closed";
    ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
