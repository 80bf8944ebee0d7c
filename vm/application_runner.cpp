#include "vm/application_runner.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "vm/exception_text.h"
#include "vm/runtime.h"
#include "vm/toolkit_module.h"

namespace vm {
namespace {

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
    return describeException(exception);
}

ApplicationRunner::Outcome ApplicationRunner::run(std::string_view className,
                                                  const EntryLookup& lookup,
                                                  const std::vector<std::string>& arguments,
                                                  Toolkit toolkit, Fonts fonts) {
    if (toolkit == Toolkit::None) {
        // No application object, no platform plugin, no font database: the
        // run lives on the standard streams and costs what its own work costs.
        const EntryPoint entry = lookup();
        if (entry.function == nullptr) {
            return {entry.result, entry.error};
        }
        try {
            entry.function(arguments);
        } catch (...) {
            return {E_FAIL, describe(std::current_exception())};
        }
        return {};
    }
    std::string failure;
    const ToolkitRunFunction runWithToolkit = toolkitRun(&failure);
    if (runWithToolkit == nullptr) {
        // The lookup's failure comes first, as in a run with the toolkit.
        const EntryPoint entry = lookup();
        if (entry.function == nullptr) {
            return {entry.result, entry.error};
        }
        return {E_FAIL, "Cannot run the application " + std::string(className) +
                            " with the window toolkit: " + failure};
    }
    Outcome outcome;
    const std::string name(className);
    outcome.result = runWithToolkit(name.c_str(), &lookup, &arguments, fonts, &outcome.error);
    guardProcessEnd();
    return outcome;
}

}  // namespace vm
