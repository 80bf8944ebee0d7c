/*
 * Keeps one process-wide record of exit cleanups, class loading functions and toolkit hooks, and
 * ends the process through it. Callers copy a function out of the record under its mutex and call
 * it after unlocking, so the function may itself use this runtime. An ending goes to a test
 * handler if one is set, else to the toolkit's thread through the posting hook, else it happens on
 * the calling thread. The display check and the runtime folder work from environment variables and
 * do not touch the record.
 */
#include "vm/runtime.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/display_probe.h"

namespace vm::runtime {
namespace {

// Process-wide state. Allocated once and never destroyed: exit may run while
// other threads still use it, and no static destructor may run at the end.
struct State {
    // Guards every field below.
    std::mutex mutex;
    std::function<void(int)> handler;
    std::chrono::milliseconds grace{2000};
    std::map<unsigned long, std::function<void()>> cleanups;
    // Starts at 1 because 0 marks a ScopedExitCleanup with nothing registered. Ids grow, so the
    // map's key order is the order of registration, and walking it backwards gives newest first.
    unsigned long nextId = 1;
    std::function<void*(const std::string&)> classLoader;
    ClassPreloader classPreloader;
    ToolkitHooks toolkit;
};

State& state() {
    static State* const instance = new State;
    return *instance;
}

void flushStandardStreams() {
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
}

// Runs once per process, on whichever thread gets here first; a second caller
// finds the cleanups gone and ends the process too.
[[noreturn]] void endProcess(int status) {
    flushStandardStreams();
    std::map<unsigned long, std::function<void()>> cleanups;
    {
        std::lock_guard lock(state().mutex);
        // Taking the whole map under the lock means two threads ending at once cannot both run a
        // cleanup. The cleanups then run unlocked, since one that destroys a ScopedExitCleanup
        // takes this same non-recursive mutex in release().
        cleanups.swap(state().cleanups);
    }
    for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) {
        it->second();
    }
    // The cleanups may have written more, and _exit does not flush buffered streams.
    flushStandardStreams();
    ::_exit(status);
}

// Judges one entry of the platform list. Without a colon, find gives npos and substr keeps the
// whole entry; "offscreen:fontengine=freetype" is cut to "offscreen".
bool platformAvailable(std::string_view choice) {
    // A platform may carry options after a colon ("offscreen:fontengine=...").
    const std::string_view name = choice.substr(0, choice.find(':'));
    static constexpr std::string_view kNeedNoDisplay[] = {"offscreen", "minimal", "minimalegl",
                                                          "vnc",       "linuxfb", "eglfs"};
    for (std::string_view headless : kNeedNoDisplay) {
        if (name == headless) {
            return true;
        }
    }
    if (name == "xcb") {
        return platform::xDisplayAnswers();
    }
    // A prefix match, so longer names such as "wayland-egl" count too.
    if (name.starts_with("wayland")) {
        return platform::waylandDisplaySet();
    }
    return false;
}

}  // namespace

void exit(int status) {
    std::function<void(int)> handler;
    std::chrono::milliseconds grace;
    {
        std::lock_guard lock(state().mutex);
        handler = state().handler;
        grace = state().grace;
    }
    if (handler) {
        handler(status);
        return;
    }
    std::function<bool(std::function<void()>)> post;
    {
        std::lock_guard lock(state().mutex);
        post = state().toolkit.postToToolkitThread;
    }
    flushStandardStreams();
    // The hook returns false on the toolkit's own thread, which then ends the process directly
    // below. After a successful post the sleep is normally cut short by the process ending on the
    // other thread; if it runs out, this thread does the ending.
    if (post && post([status] { endProcess(status); })) {
        std::this_thread::sleep_for(grace);
    }
    endProcess(status);
}

bool displayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");  // NOLINT(concurrency-mt-unsafe)
    if (platform == nullptr || *platform == '\0') {
        const char* session = std::getenv("XDG_SESSION_TYPE");  // NOLINT(concurrency-mt-unsafe)
        // With no platform named, WAYLAND_DISPLAY counts only if the session type is exactly
        // "wayland"; the X display is tried first in either case.
        const bool waylandSession = session != nullptr && std::string_view(session) == "wayland";
        return platform::xDisplayAnswers() || (waylandSession && platform::waylandDisplaySet());
    }
    std::string_view choices(platform);
    while (!choices.empty()) {
        const std::size_t end = choices.find(';');
        if (platformAvailable(choices.substr(0, end))) {
            return true;
        }
        // The last entry needs its own case: npos + 1 wraps to 0, and substr(0) would give the
        // same list again without end. For "xcb;offscreen", end is 3, so the next round sees
        // "offscreen".
        choices = end == std::string_view::npos ? std::string_view() : choices.substr(end + 1);
    }
    return false;
}

void* loadClass(const std::string& className) {
    std::function<void*(const std::string&)> loader;
    {
        std::lock_guard lock(state().mutex);
        loader = state().classLoader;
    }
    if (!loader) {
        throw std::runtime_error("cannot load the class " + className +
                                 ": no application is running");
    }
    return loader(className);
}

void preloadClass(const std::string& className, std::function<void(void* handle)> afterLoad) {
    ClassPreloader preloader;
    {
        std::lock_guard lock(state().mutex);
        preloader = state().classPreloader;
    }
    // Without a preloader the request is dropped silently, unlike loadClass, which throws: a
    // preload only gives a head start.
    if (preloader) {
        preloader(className, std::move(afterLoad));
    }
}

void setClassLoader(std::function<void*(const std::string& className)> loader,
                    ClassPreloader preloader) {
    std::lock_guard lock(state().mutex);
    state().classLoader = std::move(loader);
    state().classPreloader = std::move(preloader);
}

void setExitHandlerForTesting(std::function<void(int status)> handler) {
    std::lock_guard lock(state().mutex);
    state().handler = std::move(handler);
}

void setToolkitGraceForTesting(std::chrono::milliseconds grace) {
    std::lock_guard lock(state().mutex);
    state().grace = grace;
}

ScopedExitCleanup::ScopedExitCleanup(std::function<void()> cleanup) {
    std::lock_guard lock(state().mutex);
    id_ = state().nextId++;
    state().cleanups.emplace(id_, std::move(cleanup));
}

// The registration stays in the map under its id; the source is left with 0, so its destructor
// removes nothing.
ScopedExitCleanup::ScopedExitCleanup(ScopedExitCleanup&& other) noexcept
    : id_(std::exchange(other.id_, 0)) {}

ScopedExitCleanup& ScopedExitCleanup::operator=(ScopedExitCleanup&& other) noexcept {
    if (this != &other) {
        // Drops this object's own cleanup first; otherwise it would stay registered with no owner
        // to remove it.
        release();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

ScopedExitCleanup::~ScopedExitCleanup() {
    release();
}

void ScopedExitCleanup::release() noexcept {
    if (id_ != 0) {
        std::lock_guard lock(state().mutex);
        // Once endProcess has taken the map, the id is no longer there and erase does nothing.
        state().cleanups.erase(id_);
        id_ = 0;
    }
}

std::string provideRuntimeFolder() {
    // NOLINTBEGIN(concurrency-mt-unsafe): called before the toolkit's threads exist.
    const char* given = std::getenv("XDG_RUNTIME_DIR");
    if (given != nullptr && *given != '\0') {
        return {};
    }
    const char* temporary = std::getenv("TMPDIR");
    std::string folder = temporary != nullptr && *temporary != '\0' ? temporary : "/tmp";
    // Trailing slashes go, so "/tmp//" becomes "/tmp"; the size check keeps a lone "/" from
    // becoming empty.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    const uid_t user = ::getuid();
    // The numeric id stands in when the user has no password entry.
    std::string name = std::to_string(user);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        name = found->pw_name;
    }
    folder += "/runtime-" + name;
    ::mkdir(folder.c_str(), 0700);
    struct stat status {};
    // These checks decide whether the folder was just made or already there, which is why the
    // result of mkdir is not looked at. lstat does not follow a symbolic link, so a link in the
    // folder's place is refused. Mode 0755 leaves 055 under the mask and is refused; 0700 leaves
    // 0.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != user || (status.st_mode & 077) != 0) {
        return {};
    }
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    // NOLINTEND(concurrency-mt-unsafe)
    return folder;
}

bool installToolkitTranslation(const std::string& language) {
    std::function<bool(const std::string&)> install;
    {
        std::lock_guard lock(state().mutex);
        install = state().toolkit.installTranslation;
    }
    // An empty hook, as when no application object lives, gives false.
    return install && install(language);
}

void setToolkitHooks(ToolkitHooks hooks) {
    std::lock_guard lock(state().mutex);
    state().toolkit = std::move(hooks);
}

}  // namespace vm::runtime
