#pragma once

// The only part of the platform that touches Qt: a modal message box on the
// calling thread.

#include <string>

#include "platform/win32.h"

namespace platform {

// Shows `text` (in the ANSI code page) in a modal box with the icon that
// `type` names and waits until the user closes it. Uses the calling thread's
// application object, or makes a short-lived one when there is none. Returns
// false, showing nothing, when another thread owns the application object.
bool showQtMessageBox(const std::string& text, const std::string& caption, UINT type);

}  // namespace platform
