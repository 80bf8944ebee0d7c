#pragma once

// The launcher's second thread: reads and converts the main class name and the
// arguments, selects the class source, runs the application and, whatever
// happened, posts WM_QUIT with its run code to the first thread.

#include "launcher/windows_api.h"

// The resources the run thread reads and names.
inline constexpr UINT kMainClassResource = 1001;
inline constexpr DWORD kClassContainerResource = 1000;
// The main-class resource must fit this buffer whole, its NUL included.
inline constexpr DWORD kMainClassBufferSize = 1024;

// Thread entry; `parameter` is the address of a RunContext. Returns the run
// code, which it also posts as the quit message's wParam.
DWORD WINAPI RunThread(LPVOID parameter);
