#include "vm/application_runner.h"

#include <cxxabi.h>

#include <QThread>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "vm/runtime.h"
#include "vm/toolkit_application.h"

namespace vm {
namespace {

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

std::string noDisplayError(std::string_view className) {
    return "The application " + std::string(className) +
           " opened a window, but no display is available: set DISPLAY to a running X server "
           "(or QT_QPA_PLATFORM to a platform that needs none).";
}

// The toolkit's global objects (its plugin loaders among them) belong to the
// run thread, which is gone when the launcher ends the process with exit on
// its first thread; their destructors must not run then. Registered after the
// toolkit has made them, this handler runs before their destructors and ends
// the process the way vm::runtime::exit does, with the status exit was given.
void guardProcessEnd() {
    static std::once_flag once;
    std::call_once(once,
                   [] { ::on_exit([](int status, void*) { runtime::exit(status); }, nullptr); });
}

}  // namespace

std::string ApplicationRunner::describe(const std::exception_ptr& exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& error) {
        return demangle(typeid(error).name()) + ": " + error.what();
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type != nullptr ? demangle(type->name()) : std::string("an unknown exception");
    }
}

ApplicationRunner::Outcome ApplicationRunner::run(std::string_view className,
                                                  const EntryLookup& lookup,
                                                  const std::vector<std::string>& arguments) {
    if (QCoreApplication::instance() != nullptr) {
        const EntryPoint entry = lookup();
        if (entry.function == nullptr) {
            return {entry.result, entry.error};
        }
        return {E_UNEXPECTED, "Cannot run the application " + std::string(className) +
                                  ": the toolkit's application object already exists."};
    }
    const auto display = runtime::displayAvailable() ? ToolkitApplication::Display::Available
                                                     : ToolkitApplication::Display::Missing;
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

    auto application = std::make_unique<ToolkitApplication>(toolkitArgumentCount,
                                                            toolkitArguments.data(), display);
    // When the application ends the process itself, the toolkit goes down on
    // this thread first; from another thread it is left alone.
    runtime::ScopedExitCleanup toolkitTeardown([&application, thread = QThread::currentThread()] {
        if (QThread::currentThread() == thread) {
            application.reset();
        }
    });

    const EntryPoint entry = lookup();
    if (entry.function == nullptr) {
        application.reset();
        guardProcessEnd();
        return {entry.result, entry.error};
    }

    Outcome outcome;
    try {
        entry.function(arguments);
    } catch (...) {
        outcome = {E_FAIL, describe(std::current_exception())};
    }
    if (outcome.error.empty()) {
        if (std::exception_ptr pending = application->takePendingException()) {
            outcome = {E_FAIL, describe(pending)};
        }
    }
    if (outcome.error.empty() && ToolkitApplication::hasVisibleWindows() &&
        !application->windowShownWithoutDisplay()) {
        application->exec();
        if (std::exception_ptr pending = application->takePendingException()) {
            outcome = {E_FAIL, describe(pending)};
        }
    }
    if (outcome.error.empty() && application->windowShownWithoutDisplay()) {
        outcome = {E_FAIL, noDisplayError(className)};
    }
    application.reset();
    guardProcessEnd();
    return outcome;
}

}  // namespace vm
