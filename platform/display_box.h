#pragma once

// The message box on a display, as the program provides it: MessageBoxA shows
// its text there when a display is available and a function is set, and on
// standard error otherwise. The launcher sets the toolkit module's box, which
// it loads on first use; a program without the toolkit sets none.

#include <string>

#include "platform/win32.h"

namespace platform {

// Shows the box and waits until it is closed; false when it could not be shown
// (the text then goes to standard error).
using DisplayMessageBox = bool (*)(const std::string& text, const std::string& caption, UINT type);

// Any thread; set it before the first box.
void setDisplayMessageBox(DisplayMessageBox show);

}  // namespace platform
