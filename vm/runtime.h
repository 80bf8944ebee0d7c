#pragma once

// The small runtime that applications use for what their class library gave
// them and C++ does not. Applications call these instead of std::exit so that
// tests can replace the ending of the process.

#include <functional>

namespace vm::runtime {

// Ends the process with `status`: flushes the standard streams, tears the
// toolkit down on its own thread and ends with _exit. When a test has installed
// a handler, calls the handler instead and returns.
void exit(int status);

// Whether a window system is available (a display, or a platform such as
// offscreen that needs none).
bool displayAvailable();

// Replaces what exit does; an empty function restores the real ending.
void setExitHandlerForTesting(std::function<void(int status)> handler);

}  // namespace vm::runtime
