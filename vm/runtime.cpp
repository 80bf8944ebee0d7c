/*
 * Ends the process in a controlled order and answers questions about the window system and Qt's
 * translations. The exit handler, the grace and the registered cleanups share one mutex-guarded
 * state, where ScopedExitCleanup objects add and remove entries by id. exit either calls the
 * handler or reaches endProcess, directly or through a queued call on the application's thread;
 * endProcess takes the cleanups, runs them and leaves with _exit. The handler and the cleanups are
 * called with the mutex released, so they may use this state themselves.
 */
#include "vm/runtime.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QMetaObject>
#include <QThread>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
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
    std::mutex mutex;
    std::function<void(int)> handler;
    std::chrono::milliseconds grace{2000};
    // Ids count upwards, so the map's order is the order of registration.
    std::map<unsigned long, std::function<void()>> cleanups;
    // Starts at 1 because id 0 marks a ScopedExitCleanup that holds nothing.
    unsigned long nextId = 1;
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
        // Swapping under the lock gives each cleanup to one caller, and lets a cleanup destroy a
        // ScopedExitCleanup without locking the mutex twice.
        cleanups.swap(state().cleanups);
    }
    for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) {
        it->second();
    }
    // _exit does not flush stdio, so buffered text the cleanups wrote would be lost without this
    // second flush.
    flushStandardStreams();
    ::_exit(status);
}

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
    QCoreApplication* application = QCoreApplication::instance();
    if (application != nullptr && application->thread() != QThread::currentThread()) {
        flushStandardStreams();
        // When the event loop takes the call, endProcess ends the process during the sleep below;
        // otherwise the sleep runs out and this thread goes on to endProcess itself.
        QMetaObject::invokeMethod(
            application, [status] { endProcess(status); }, Qt::QueuedConnection);
        std::this_thread::sleep_for(grace);
    }
    endProcess(status);
}

bool displayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");  // NOLINT(concurrency-mt-unsafe)
    if (platform == nullptr || *platform == '\0') {
        const char* session = std::getenv("XDG_SESSION_TYPE");  // NOLINT(concurrency-mt-unsafe)
        const bool waylandSession = session != nullptr && std::string_view(session) == "wayland";
        // With no platform named, a Wayland display counts only in a session that declares itself
        // wayland; X is asked first.
        return platform::xDisplayAnswers() || (waylandSession && platform::waylandDisplaySet());
    }
    std::string_view choices(platform);
    while (!choices.empty()) {
        // For "xcb;offscreen", end is 3: xcb is tried, then offscreen, where npos takes the whole
        // rest and empties the list.
        const std::size_t end = choices.find(';');
        if (platformAvailable(choices.substr(0, end))) {
            return true;
        }
        choices = end == std::string_view::npos ? std::string_view() : choices.substr(end + 1);
    }
    return false;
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

// Only the id moves; the function keeps its place in the cleanup order.
ScopedExitCleanup::ScopedExitCleanup(ScopedExitCleanup&& other) noexcept
    : id_(std::exchange(other.id_, 0)) {}

ScopedExitCleanup& ScopedExitCleanup::operator=(ScopedExitCleanup&& other) noexcept {
    if (this != &other) {
        // The old registration goes first; once its id is overwritten, nothing could remove it.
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
        // Once endProcess has taken the map, this erases nothing.
        state().cleanups.erase(id_);
        id_ = 0;
    }
}

bool installToolkitTranslation(const std::string& language) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return false;
    }
    static std::mutex mutex;
    static std::set<std::string> installed;
    const std::lock_guard lock(mutex);
    if (installed.count(language) != 0) {
        return true;
    }
    // Owned by the application, which keeps using it for as long as it runs.
    auto* translator = new QTranslator(application);
    // For "fr" this looks for qtbase_fr; a failed load is not recorded, so a later call tries
    // again.
    if (!translator->load(QStringLiteral("qtbase_") + QString::fromStdString(language),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed.insert(language);
    return true;
}

}  // namespace vm::runtime
