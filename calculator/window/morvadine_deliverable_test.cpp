// Runs the assembled Morvadine program on a virtual display of its own, closes
// its window the way a window manager does and checks how the process ends.

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Status, ...) would clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "testing/child_process.h"
#include "testing/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
// Upper limit for each wait, first for the window and then for the program's end. The polling
// loops stop as soon as they succeed, so a generous value costs time only when a test fails.
constexpr auto kPatience = std::chrono::seconds(30);

// A connection to an X display, closed at the end.
class XConnection {
public:
    // XOpenDisplay returns null when it cannot connect, so callers check get() before using it.
    explicit XConnection(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
    ~XConnection() {
        // XCloseDisplay must not be given a null pointer, which is what a failed connection leaves
        // here.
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
    // Lists the direct children of the root window, which is enough because the tests start no
    // window manager that could wrap the program's window in a frame. A result of 0 means the
    // query failed.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return std::nullopt;
    }
    std::optional<Window> found;
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        // A window that exists but is not yet shown is skipped, so the callers' loops go on until
        // it is really on screen.
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
            attributes.map_state != IsViewable) {
            continue;
        }
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // The length is counted in units of 32 bits, so 1024 allows a title of up to 4096 bytes.
        if (XGetWindowProperty(display, children[i], netName, 0, 1024, False, utf8, &type, &format,
                               &items, &after, &data) == Success &&
            data != nullptr) {
            // Searching backwards from position 0 can match only at the very start, which makes
            // this a test for a prefix: "Morvadine x" passes and "x Morvadine" does not.
            if (std::string(reinterpret_cast<char*>(data), items).rfind(prefix, 0) == 0) {
                found = children[i];
            }
            // Xlib allocated the data, so it is released whether or not the title matched.
            XFree(data);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// The window's icons as the window manager reads them (_NET_WM_ICON: width,
// height, then the pixels as ARGB, for each size in turn); empty while there
// are none.
std::vector<std::uint32_t> windowIcons(::Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<std::uint32_t> icons;
    // Up to 1,048,576 items are read in one request; a single 16 x 16 icon needs 258.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 20,
                           False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
        data != nullptr) {
        // Xlib hands 32-bit items as longs.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        // Where a long has 64 bits, copying the raw bytes would mix padding into the values.
        // Converting item by item keeps the low 32 bits of each, which hold the pixel.
        icons.assign(values, values + items);
        XFree(data);
    }
    return icons;
}

// A 16 x 16 PNG image, opaque red all over.
constexpr unsigned char kRedPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x91, 0x68,
    0x36, 0x00, 0x00, 0x00, 0x16, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xcf, 0xc0, 0x40,
    0x12, 0x62, 0x18, 0xd5, 0x30, 0xaa, 0x61, 0xf8, 0x6a, 0x00, 0x00, 0x90, 0xf9, 0xff, 0x01, 0xf2,
    0xee, 0xe8, 0x57, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

TEST(MorvadineDeliverable, ClosingItsWindowEndsTheProgramWithStatusZero) {
    ScratchDirectory scratch;

    // Declared before the program and the connection, so it is destroyed after them and the
    // display outlives both of its clients.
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
    // Looks first and sleeps afterwards, with 20 milliseconds between looks, until the window is
    // found or the deadline passes.
    while (!(window = findWindow(display.get(), "Morvadine")) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(window.has_value()) << "the calculator's window did not appear";

    // Builds the message with which a window manager asks a window to close. The program receives
    // a request it can act on, unlike a killed connection, so its normal shutdown is what gets
    // tested.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = *window;
    close.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] =
        static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, the X server delivers the event to the client that created the
    // window.
    XSendEvent(display.get(), *window, False, NoEventMask, &close);
    // XSendEvent merely queues the request in this process. Without the flush it could stay in the
    // buffer while finish() waits for a program that was never asked to close.
    XFlush(display.get());

    const testsupport::ChildProcess::Result ended = program.finish(kPatience);
    // The checks go from the broadest failure to the narrowest: still running, ended by a signal,
    // then the exit status, which has a meaning only after a normal exit.
    ASSERT_FALSE(ended.timedOut) << "the program went on after its window was closed";
    ASSERT_EQ(ended.signal, 0) << "ended by a signal: " << ended.err;
    EXPECT_EQ(ended.status, 0) << ended.err;
}

TEST(MorvadineDeliverable, ItsWindowCarriesTheIconOfTheIconTheme) {
    ScratchDirectory scratch;
    // The desktop's data folders hold one icon theme, hicolor, in which the
    // calculator's icon is installed in one size.
    scratch.write("share/icons/hicolor/index.theme",
                  "[Icon Theme]\nName=Hicolor\nDirectories=16x16/apps\n\n"
                  "[16x16/apps]\nSize=16\nType=Fixed\n");
    // The image contains zero bytes, so the string is built from a range; reading it as a C string
    // would stop at the first zero.
    scratch.write("share/icons/hicolor/16x16/apps/morvadine.png",
                  std::string(std::begin(kRedPng), std::end(kRedPng)));

    const testsupport::Xvfb server({"-screen", "0", "1024x768x24"}, XVFB_PROGRAM);
    ASSERT_FALSE(server.display().empty()) << server.failure();
    // The data and home folders all point into the scratch directory, so icons installed on the
    // machine running the test cannot take the place of the red one.
    testsupport::ChildProcess program(
        MORVADINE_PROGRAM, {},
        {"DISPLAY=" + server.display(), "QT_QPA_PLATFORM=xcb", "LAUNCHER_ERRORS=stderr",
         "XDG_DATA_DIRS=" + (scratch.path() / "share").string(),
         "XDG_DATA_HOME=" + (scratch.path() / "home").string(), "HOME=" + scratch.path().string()});
    XConnection display(server.display());
    ASSERT_NE(display.get(), nullptr);

    std::optional<Window> window;
    std::vector<std::uint32_t> icons;
    const auto deadline = Clock::now() + kPatience;
    // Waits for the icon and not just for the window, since the property may be set after the
    // window is shown. Once found, the window is kept and only its icon is read again.
    while (icons.empty() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!window) {
            window = findWindow(display.get(), "Morvadine");
        }
        if (window) {
            icons = windowIcons(display.get(), *window);
        }
    }
    ASSERT_TRUE(window.has_value()) << "the calculator's window did not appear";
    // Width and height plus 256 pixels make 258 items. The exact count also rules out a second
    // size following the first.
    ASSERT_EQ(icons.size(), 2u + 16 * 16) << "one icon of 16 x 16 pixels";
    EXPECT_EQ(icons[0], 16u);
    EXPECT_EQ(icons[1], 16u);
    // Opaque red in ARGB is ff for alpha, ff for red and 00 for green and blue. The first wrong
    // pixel ends the test, and its number counts from 0 along the rows: item 20 is pixel 18, in
    // row 1, column 2.
    for (std::size_t i = 2; i < icons.size(); ++i) {
        ASSERT_EQ(icons[i], 0xffff0000u) << "pixel " << i - 2;
    }
}

}  // namespace
