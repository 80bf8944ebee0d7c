#include "vm/toolkit_run.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>

#include "platform/qt_message_box.h"
#include "vm/exception_text.h"
#include "vm/font_warm_up.h"
#include "vm/runtime.h"
#include "vm/toolkit_application.h"
#include "vm/toolkit_hooks.h"

namespace {

std::string noDisplayError(std::string_view className) {
    return "The application " + std::string(className) +
           " opened a window, but no display is available: set DISPLAY to a running X server "
           "(or QT_QPA_PLATFORM to a platform that needs none).";
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT vmToolkitRun(
    const char* className, const vm::ApplicationRunner::EntryLookup* lookup,
    const std::vector<std::string>* arguments, vm::Fonts fontsWhen, std::string* error) {
    using vm::ToolkitApplication;
    vm::runtime::provideRuntimeFolder();
    const auto display = vm::runtime::displayAvailable() ? ToolkitApplication::Display::Available
                                                         : ToolkitApplication::Display::Missing;
    // For a class that asks for it, fontconfig's configuration loads while the toolkit starts
    // and the modules load. Nothing changes the environment from here on, which the thread
    // reads, unless the toolkit has a startup notification to take out of it
    // (DESKTOP_STARTUP_ID): the toolkit then loads fontconfig when it needs it, as without a
    // display.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no thread that writes the environment runs.
    const bool settled = std::getenv("DESKTOP_STARTUP_ID") == nullptr;
    vm::FontWarmUp fonts(fontsWhen == vm::Fonts::AtStart &&
                                 display == ToolkitApplication::Display::Available && settled
                             ? vm::FontWarmUp::Start::Now
                             : vm::FontWarmUp::Start::Never);
    // The toolkit sees only the class name (its application name) and, without
    // a display, the platform that needs none; the application's own arguments
    // are not the toolkit's to interpret.
    std::string programName(className);
    std::string platformOption = "-platform";
    std::string platformName = "offscreen";
    std::vector<char*> toolkitArguments = {programName.data()};
    if (display == ToolkitApplication::Display::Missing) {
        toolkitArguments.push_back(platformOption.data());
        toolkitArguments.push_back(platformName.data());
    }
    int toolkitArgumentCount = static_cast<int>(toolkitArguments.size());
    toolkitArguments.push_back(nullptr);

    if (QCoreApplication::instance() != nullptr) {
        const vm::ApplicationRunner::EntryPoint entry = (*lookup)();
        if (entry.function == nullptr) {
            *error = entry.error;
            return entry.result;
        }
        *error = "Cannot run the application " + std::string(className) +
                 ": the toolkit's application object already exists.";
        return E_UNEXPECTED;
    }
    auto application = std::make_unique<ToolkitApplication>(toolkitArgumentCount,
                                                            toolkitArguments.data(), display);
    auto hooks = std::make_unique<vm::ToolkitHooksScope>(*application);
    // When the application ends the process itself, the toolkit goes down on
    // this thread first; from another thread it is left alone.
    vm::runtime::ScopedExitCleanup toolkitTeardown(
        [&application, &hooks, thread = QThread::currentThread()] {
            if (QThread::currentThread() == thread) {
                hooks.reset();
                application.reset();
            }
        });

    const vm::ApplicationRunner::EntryPoint entry = (*lookup)();
    if (entry.function == nullptr) {
        hooks.reset();
        application.reset();
        *error = entry.error;
        return entry.result;
    }

    HRESULT result = S_OK;
    const auto fail = [&](std::string description) {
        result = E_FAIL;
        *error = std::move(description);
    };
    fonts.await();
    try {
        entry.function(*arguments);
    } catch (...) {
        fail(vm::describeException(std::current_exception()));
    }
    if (result == S_OK) {
        if (std::exception_ptr pending = application->takePendingException()) {
            fail(vm::describeException(pending));
        }
    }
    if (result == S_OK && ToolkitApplication::hasVisibleWindows() &&
        !application->windowShownWithoutDisplay()) {
        application->exec();
        if (std::exception_ptr pending = application->takePendingException()) {
            fail(vm::describeException(pending));
        }
    }
    if (result == S_OK && application->windowShownWithoutDisplay()) {
        fail(noDisplayError(className));
    }
    hooks.reset();
    application.reset();
    return result;
}

extern "C" __attribute__((visibility("default"))) bool vmToolkitMessageBox(
    const std::string* text, const std::string* caption, UINT type) {
    // The box may make the application object itself.
    vm::runtime::provideRuntimeFolder();
    return platform::showQtMessageBox(*text, *caption, type);
}
