#pragma once

// The small runtime that applications use for what their class library gave
// them and C++ does not. Applications call these instead of std::exit so that
// tests can replace the ending of the process.
//
// Library target: vm_runtime, without Qt: what needs the toolkit's application
// object reaches it through the hooks that the toolkit sets while that object
// lives (setToolkitHooks). Class modules leave these symbols undefined; the
// launcher executable exports them.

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

// Gives the toolkit a runtime folder when the session has none: with
// XDG_RUNTIME_DIR unset or empty, the folder the toolkit would fall back to
// (runtime-<user> in the temporary folder, TMPDIR or /tmp) is made with mode
// 0700 when missing and, when it is a folder of this user's that only this
// user can enter, named in XDG_RUNTIME_DIR; the toolkit then has nothing to
// warn about. A folder that is not safe is left alone, and the toolkit's own
// warning tells of it. Returns the folder named, or empty. Call it on the
// thread that makes the toolkit's application object, before it does (it
// changes the environment).
std::string provideRuntimeFolder();

// Loads the module of the class `className` out of the running application's
// class container, with the container modules it needs first, as the main
// class's module was loaded, and returns its dlopen handle (the same handle
// again for a class already loaded). So an application loads a part it needs
// only sometimes (its window, say) when it needs it. Throws std::runtime_error
// naming the class and the reason, also when no application is running. Any
// thread of the application; loads from several threads take turns.
void* loadClass(const std::string& className);

// Starts loading the module of `className` on a thread of the execution
// component's own, so that it loads while the caller goes on (while the
// toolkit starts, when called from VM_TOOLKIT_CHOICE); loadClass then finds it
// loaded, or waits for it, and reports its failure. Once the module has
// loaded, `afterLoad` (when given) is called with its handle on that same
// thread, before loadClass can return it: work of the module's that may
// overlap with the caller's (a load that fails calls nothing; what afterLoad
// throws is dropped). Does nothing when no application is running or the
// container has no such class. The thread that runs the application.
void preloadClass(const std::string& className, std::function<void(void* handle)> afterLoad = {});

// How loadClass and preloadClass load: set by the execution component for the
// length of a run; empty functions end it.
using ClassPreloader =
    std::function<void(const std::string& className, std::function<void(void* handle)> afterLoad)>;
void setClassLoader(std::function<void*(const std::string& className)> loader,
                    ClassPreloader preloader = {});

// What the runtime asks of the toolkit while its application object lives.
struct ToolkitHooks {
    // Queues `task` on the toolkit's thread; false, running nothing, when the
    // calling thread is the toolkit's own.
    std::function<bool(std::function<void()> task)> postToToolkitThread;
    // installToolkitTranslation for the application object.
    std::function<bool(const std::string& language)> installTranslation;
};

// Set by the toolkit (vm/toolkit_hooks.h) when it has made its application
// object, emptied before that object goes. Any thread.
void setToolkitHooks(ToolkitHooks hooks);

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
