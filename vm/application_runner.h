#pragma once

// Runs a main class's entry point with the toolkit, on the calling thread
// (the launcher's run thread), and tells how the run ended.
//
// The toolkit's application object is created first (on the offscreen
// platform when no display is available); then the entry point is looked up,
// so that whatever makes it available (loading the class's modules) may go on
// while the toolkit starts; the entry point gets the arguments; when it
// returns, the event loop runs for as long as the application has a visible
// window. The application object is destroyed before run returns, or by
// vm::runtime::exit when the application ends the process itself. One run at
// a time per process. A run that needs no toolkit (Toolkit::None) looks the
// entry point up and calls it alone: no application object, no event loop.
// The toolkit's part lives in the toolkit module (vm/toolkit_run.h), which is
// loaded only for a run that needs it.

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"
#include "vm/application.h"

namespace vm {

class ApplicationRunner {
public:
    struct Outcome {
        HRESULT result = S_OK;
        // Set when the run failed with a description for the error object.
        std::string error;
    };

    // The entry point, or why there is none: then `function` is null and the
    // run ends with `result` and, when set, `error` as its outcome.
    struct EntryPoint {
        MainFunction function = nullptr;
        HRESULT result = S_OK;
        std::string error;
    };
    using EntryLookup = std::function<EntryPoint()>;

    // `lookup` is called once, on the calling thread. Its failure comes before
    // every failure of the run itself, so a run reports the same failure
    // whether or not the lookup has finished when the toolkit is ready.
    static Outcome run(std::string_view className, const EntryLookup& lookup,
                       const std::vector<std::string>& arguments, Toolkit toolkit = Toolkit::Needed,
                       Fonts fonts = Fonts::OnFirstUse);

    // The message alone for an ApplicationError, "<type>: <message>" for any other
    // std::exception, "<type>" for anything else.
    static std::string describe(const std::exception_ptr& exception);
};

}  // namespace vm
