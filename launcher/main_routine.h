#pragma once

// The launcher's first thread: binds to the virtual machine, starts the run
// thread, pumps messages until the run thread's quit message, releases the
// virtual machine's objects. Never touches Qt itself; only an error box for a
// failure before the run thread exists may.

#include "launcher/windows_api.h"

// The main routine. `argumentCount` and `argumentVector` are the run-time's
// (the program name included); they must stay valid until it returns. Returns
// the exit status: 1 when the final code is negative, otherwise 0.
int LauncherMain(int argumentCount, char** argumentVector);

// Dispatches the calling thread's messages until WM_QUIT and returns its
// wParam as a 32-bit code.
HRESULT MessagePump();
