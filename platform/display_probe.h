#pragma once

// Whether a window system can be reached, asked without starting the toolkit:
// the toolkit's X platform ends the process when its display does not answer,
// so callers that only want to know must ask here first.

#include <functional>

namespace platform {

// The X display named by DISPLAY accepts a connection.
bool xDisplayAnswers();

// WAYLAND_DISPLAY names a display.
bool waylandDisplaySet();

// Replaces the X question for tests; an empty function restores the real one.
void setXDisplayProbeForTesting(std::function<bool()> probe);

}  // namespace platform
