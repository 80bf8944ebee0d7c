#pragma once

// Seams through which tests make platform calls fail or watch them, without
// exhausting memory or threads. Each setter replaces the previous setting; an
// empty function or nullopt restores the real behaviour. Process-wide; set them
// before the code under test runs and reset them after.

#include <functional>
#include <optional>
#include <string>

#include "platform/win32.h"

namespace platform {

// Called by every CoInitialize before it does anything. A value makes
// CoInitialize return it: a negative one without initialising the thread, a
// non-negative one after initialising it as usual.
void setCoInitializeResultForTesting(std::function<std::optional<HRESULT>()> result);

// A value makes every CreateThread fail with that last-error number (0
// included) without starting a thread.
void setCreateThreadFailureForTesting(std::optional<DWORD> lastError);

// Receives every MessageBoxA call instead of the box and standard error; its
// result is MessageBoxA's. Called on the thread that shows the box.
using MessageBoxHandler =
    std::function<int(const std::string& text, const std::string& caption, UINT type)>;
void setMessageBoxHandlerForTesting(MessageBoxHandler handler);

// Where MessageBoxA shows its text when no test handler is set.
enum class MessageBoxTarget { StandardError, Display };
MessageBoxTarget messageBoxTarget();

}  // namespace platform
