#pragma once

// The one Wine session of a test program: booted by the first test that asks
// for it and shared by every suite after, so that the program boots one
// prefix; stopped and removed when the program's tests are over. Null when
// Wine is not installed.

#include "windows/tests/wine_session.h"

namespace windows {

WineSession* sharedWineSession();

}  // namespace windows
