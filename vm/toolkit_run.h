#pragma once

// The toolkit module (libvm_toolkit.so): everything of the execution component
// and the launcher that needs the window toolkit's application object, kept
// apart so that a run without the toolkit, and the launcher until it shows a
// box, never loads Qt's GUI libraries. Its two entry points have C linkage and
// are found by name (vm/toolkit_module.h).
//
// vmToolkitRun makes the application object (on the offscreen platform when no
// display is available; with Fonts::AtStart, fontconfig's configuration loading
// beside it, waited for before the entry point), then looks the entry point up (so that the class's
// modules may go on loading while the toolkit starts; the lookup's failure
// comes before any of the run's own), calls it with the arguments, then runs
// the event loop for as long as the application has a visible window, and
// destroys the object before it returns (or lets vm::runtime::exit do so when
// the application ends the process itself). Its result is the run's HRESULT;
// a failure's description goes to *error. The launcher's run thread.
//
// vmToolkitMessageBox is platform::showQtMessageBox: a modal box on the calling
// thread (platform/qt_message_box.h).

#include <string>
#include <vector>

#include "platform/com.h"
#include "vm/application.h"
#include "vm/application_runner.h"

namespace vm {

using ToolkitRunFunction = HRESULT (*)(const char* className,
                                       const ApplicationRunner::EntryLookup* lookup,
                                       const std::vector<std::string>* arguments, Fonts fonts,
                                       std::string* error);
using ToolkitBoxFunction = bool (*)(const std::string* text, const std::string* caption, UINT type);

inline constexpr const char* kToolkitRunSymbol = "vmToolkitRun";
inline constexpr const char* kToolkitBoxSymbol = "vmToolkitMessageBox";

}  // namespace vm
