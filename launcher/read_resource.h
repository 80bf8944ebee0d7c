#pragma once

// Reading one resource of the launcher's own executable. Any thread.

#include "launcher/windows_api.h"

// Copies the RT_RCDATA resource `number` into `destination`. `length` holds
// the destination's capacity on entry and the resource's size on return (also
// when it does not fit; 0 when it is missing). Returns 1 when copied, 0
// otherwise, with the last error of the failing call. Adds no terminator.
BOOL ReadResource(UINT number, void* destination, DWORD* length);
