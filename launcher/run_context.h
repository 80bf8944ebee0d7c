#pragma once

// What the first thread hands to the run thread. It lives in the main
// routine's frame, is filled completely before the run thread starts, is only
// read afterwards and stays valid until the message pump has returned.

#include "launcher/vm_execution.h"

struct RunContext {
    int argumentCount = 0;            // the program name included
    char** argumentVector = nullptr;  // ANSI strings; element 0 is the program name
    IVmExecution* execution = nullptr;
    DWORD firstThreadId = 0;  // receives the quit message
};
