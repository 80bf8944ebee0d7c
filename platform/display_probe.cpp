#include "platform/display_probe.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace platform {
namespace {

std::mutex probeMutex;
std::function<bool()> testProbe;

// Tried the way the toolkit's X platform connects. libxcb is loaded only for
// the question: where it is missing, that platform cannot run either.
//
// A connection that answered is kept open for the rest of the process: an X
// server whose last client leaves resets itself, and the toolkit's own
// connection, made right after the question, would wait for that reset (tens
// of milliseconds on a display that serves nobody else). Later questions are
// answered on the kept connection while DISPLAY names the same server.
bool askX() {
    static std::mutex askMutex;
    std::lock_guard lock(askMutex);
    const char* display = std::getenv("DISPLAY");  // NOLINT(concurrency-mt-unsafe)
    if (display == nullptr || *display == '\0') {
        return false;
    }
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    static void* xcb = nullptr;
    static void* kept = nullptr;
    static HasError hasError = nullptr;
    static std::string keptDisplay;
    if (kept != nullptr && keptDisplay == display && hasError(kept) == 0) {
        return true;
    }
    if (xcb == nullptr) {
        xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (xcb == nullptr) {
            return false;
        }
    }
    auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    if (connect == nullptr || hasError == nullptr || disconnect == nullptr) {
        return false;
    }
    if (kept != nullptr) {
        disconnect(kept);
        kept = nullptr;
    }
    // xcb_connect never returns null: failures come back as an error object.
    void* connection = connect(display, nullptr);
    if (connection == nullptr) {
        return false;
    }
    if (hasError(connection) != 0) {
        disconnect(connection);
        return false;
    }
    kept = connection;
    keptDisplay = display;
    return true;
}

}  // namespace

bool xDisplayAnswers() {
    std::function<bool()> probe;
    {
        std::lock_guard lock(probeMutex);
        probe = testProbe;
    }
    return probe ? probe() : askX();
}

bool waylandDisplaySet() {
    const char* display = std::getenv("WAYLAND_DISPLAY");  // NOLINT(concurrency-mt-unsafe)
    return display != nullptr && *display != '\0';
}

void setXDisplayProbeForTesting(std::function<bool()> probe) {
    std::lock_guard lock(probeMutex);
    testProbe = std::move(probe);
}

}  // namespace platform
