#pragma once

// How a class module offers its class as an application's main class.
//
// A main class's module exports one C-linkage function named vmMain_<Class>,
// for instance vmMain_Morvadine. The execution component calls it on its run
// thread, after the toolkit's application object exists, with the command-line
// arguments after the program name, in order, converted to UTF-8. When it
// returns, the execution component runs the toolkit's event loop for as long as
// the application has windows. An exception leaving it is reported as the
// run's error.
//
// A module is loaded while the toolkit starts, on a thread of the execution
// component's own: its static initialisers must not make toolkit objects (a
// QObject made there would belong to that thread); the entry point is the
// place for them.
//
// The module may also export vmToolkit_<Class> (VM_TOOLKIT_CHOICE), which the
// execution component calls first, with the same arguments, to learn whether
// this run uses the toolkit at all; such a module is loaded before the toolkit
// starts, not while, since the answer decides whether it starts. Toolkit::None runs the entry point
// with no toolkit application object and no event loop afterwards: a run on the standard streams
// alone, which must make no window and no other toolkit object that needs the application object.
// Without the export, or when it answers Toolkit::Needed, the run is as above.
//
// A main class whose first window shows text at once may also export vmFontsAtStart_<Class>
// (VM_FONTS_AT_START): the execution component, which finds the mark in the module's symbols
// without loading it, then has fontconfig's configuration loaded on a thread of its own while
// the toolkit starts (vm/font_warm_up.h) and waits for it before the entry point. A run that
// shows no text soon does not pay for it.

#include <stdexcept>
#include <string>
#include <vector>

namespace vm {
using MainFunction = void (*)(const std::vector<std::string>& args);

enum class Toolkit : int { Needed = 0, None = 1 };
// When the run loads fontconfig's configuration: when the toolkit first needs it, or while
// the toolkit starts.
enum class Fonts : int { OnFirstUse = 0, AtStart = 1 };
using ToolkitFunction = Toolkit (*)(const std::vector<std::string>& args);

// A failure that the application has worded for its user, in the user's
// language: the run reports its message alone, where any other exception is
// described by its type and its message.
class ApplicationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
}  // namespace vm

#define VM_MAIN_CLASS(ClassName)                                               \
    extern "C" __attribute__((visibility("default"))) void vmMain_##ClassName( \
        const std::vector<std::string>& args)

#define VM_FONTS_AT_START(ClassName)                        \
    extern "C" __attribute__((visibility("default"), used)) \
    const char vmFontsAtStart_##ClassName = 1

#define VM_TOOLKIT_CHOICE(ClassName)                  \
    extern "C" __attribute__((visibility("default"))) \
    vm::Toolkit vmToolkit_##ClassName(const std::vector<std::string>& args)
