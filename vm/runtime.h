#pragma once

// The small runtime that applications use for what their class library gave
// them and C++ does not. Applications call these instead of std::exit so that
// tests can replace the ending of the process.
//
// Library target: vm_runtime (Qt Core). Class modules leave these symbols
// undefined; the launcher executable exports them.

#include <chrono>
#include <functional>
#include <string>

namespace vm::runtime {

// Ends the process with `status`: flushes the standard streams, runs the exit
// cleanups (newest first; the toolkit's own teardown among them) on the
// toolkit's thread and ends with _exit, so that no static destructor runs after
// the toolkit's thread has gone. Called from another thread than the toolkit's,
// it hands the ending to the toolkit's thread and waits; when that thread does
// not take it within the toolkit grace (it is not running its event loop), the
// process ends from the calling thread, cleanups that need the toolkit's thread
// skipping themselves. When a test has installed a handler, calls the handler
// instead and returns. Any thread.
void exit(int status);

// Whether a window system is available: the platform named by QT_QPA_PLATFORM
// (each choice of a ';'-separated list) or, when it is unset, the X display.
// offscreen, minimal, vnc, linuxfb, eglfs and minimalegl need no display;
// xcb needs DISPLAY to name a display that answers (a local display's socket is
// tried, a remote one is trusted); wayland needs WAYLAND_DISPLAY set. Any
// other platform name counts as unavailable. Any thread.
bool displayAvailable();

// Loads the window toolkit's own texts (file dialogs, standard buttons,
// context menus) in `language` ("fr", "ja") from the toolkit's installed
// translations, once per process and language, for the application object
// that exists then, which owns them. False when there is no application
// object or no such translation (the texts stay English). The toolkit's thread.
bool installToolkitTranslation(const std::string& language);

// Replaces what exit does; an empty function restores the real ending.
void setExitHandlerForTesting(std::function<void(int status)> handler);

// How long exit waits for the toolkit's thread (default 2 s).
void setToolkitGraceForTesting(std::chrono::milliseconds grace);

// Registers a function that the real exit runs before the process ends, and
// removes it again when destroyed. A cleanup that must run on a particular
// thread checks the thread itself. Cleanups must not call exit. Owned by whoever
// holds the resource the cleanup releases; any thread.
class ScopedExitCleanup {
public:
    explicit ScopedExitCleanup(std::function<void()> cleanup);
    ~ScopedExitCleanup();
    ScopedExitCleanup(const ScopedExitCleanup&) = delete;
    ScopedExitCleanup& operator=(const ScopedExitCleanup&) = delete;
    ScopedExitCleanup(ScopedExitCleanup&& other) noexcept;
    ScopedExitCleanup& operator=(ScopedExitCleanup&& other) noexcept;

private:
    void release() noexcept;

    unsigned long id_ = 0;  // 0: nothing registered (moved from)
};

}  // namespace vm::runtime
