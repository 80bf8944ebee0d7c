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

#include <string>
#include <vector>

namespace vm {
using MainFunction = void (*)(const std::vector<std::string>& args);
}

#define VM_MAIN_CLASS(ClassName)                                               \
    extern "C" __attribute__((visibility("default"))) void vmMain_##ClassName( \
        const std::vector<std::string>& args)
