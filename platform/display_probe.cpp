#include "platform/display_probe.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <utility>

namespace platform {
namespace {

std::mutex probeMutex;
std::function<bool()> testProbe;

// Tried the way the toolkit's X platform connects. libxcb is loaded only for
// the question: where it is missing, that platform cannot run either.
bool askX() {
    const char* display = std::getenv("DISPLAY");  // NOLINT(concurrency-mt-unsafe)
    if (display == nullptr || *display == '\0') {
        return false;
    }
    void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (xcb == nullptr) {
        return false;
    }
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    bool answers = false;
    if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
        void* connection = connect(display, nullptr);
        // xcb_connect never returns null: failures come back as an error object.
        answers = connection != nullptr && hasError(connection) == 0;
        if (connection != nullptr) {
            disconnect(connection);
        }
    }
    ::dlclose(xcb);
    return answers;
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
