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

#include <string>
#include <vector>

namespace vm {
using MainFunction = void (*)(const std::vector<std::string>& args);
}

#define VM_MAIN_CLASS(ClassName)                                               \
    extern "C" __attribute__((visibility("default"))) void vmMain_##ClassName( \
        const std::vector<std::string>& args)
