// MessageBoxA: the program's box when a display is available, standard error otherwise.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/display_box.h"
#include "platform/display_probe.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

std::mutex handlerMutex;
platform::MessageBoxHandler handler;
platform::DisplayMessageBox displayBox = nullptr;

// The launcher reads its environment and never changes it, so getenv races
// with no setenv here.
const char* environmentValue(const char* name) {
    return std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
}

bool environmentSet(const char* name) {
    const char* value = environmentValue(name);
    return value != nullptr && value[0] != '\0';
}

// The whole text in one write where the system allows, so that the boxes of
// two threads never interleave.
void writeToStandardError(std::string_view text) {
    std::string block;
    block.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        block.push_back(text[i]);
    }
    if (block.empty() || block.back() != '\n') {
        block.push_back('\n');
    }
    std::size_t done = 0;
    while (done < block.size()) {
        const ssize_t written = ::write(STDERR_FILENO, block.data() + done, block.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;  // nowhere left to report to
        }
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

namespace platform {

MessageBoxTarget messageBoxTarget() {
    const char* errors = environmentValue("LAUNCHER_ERRORS");
    if (errors != nullptr && std::strcmp(errors, "stderr") == 0) {
        return MessageBoxTarget::StandardError;
    }
    if (!environmentSet("DISPLAY") && !environmentSet("WAYLAND_DISPLAY")) {
        return MessageBoxTarget::StandardError;
    }
    const char* qpa = environmentValue("QT_QPA_PLATFORM");
    if (qpa != nullptr &&
        (std::strncmp(qpa, "offscreen", 9) == 0 || std::strncmp(qpa, "minimal", 7) == 0)) {
        return MessageBoxTarget::StandardError;
    }
    // A DISPLAY naming a server that does not answer would make the toolkit
    // end the process before the box, and the message would be lost.
    if (!waylandDisplaySet() && !xDisplayAnswers()) {
        return MessageBoxTarget::StandardError;
    }
    return MessageBoxTarget::Display;
}

void setDisplayMessageBox(DisplayMessageBox show) {
    std::lock_guard lock(handlerMutex);
    displayBox = show;
}

void setMessageBoxHandlerForTesting(MessageBoxHandler newHandler) {
    std::lock_guard lock(handlerMutex);
    handler = std::move(newHandler);
}

}  // namespace platform

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    (void)owner;
    const std::string body = text != nullptr ? text : "";
    const std::string title = caption != nullptr ? caption : "Error";
    platform::MessageBoxHandler current;
    platform::DisplayMessageBox show = nullptr;
    {
        std::lock_guard lock(handlerMutex);
        current = handler;
        show = displayBox;
    }
    if (current) {
        return current(body, title, type);
    }
    if (show != nullptr && platform::messageBoxTarget() == platform::MessageBoxTarget::Display &&
        show(body, title, type)) {
        return IDOK;
    }
    writeToStandardError(body);
    return IDOK;
}
