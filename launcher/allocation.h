#pragma once

// The launcher's one place for taking memory: every converted string and the
// argument array come from launcherMalloc and go back with launcherFree (that
// is, malloc and free), so that a test can make an allocation fail without
// exhausting memory. Process-wide, any thread.

#include <cstddef>

using AllocateFunction = void* (*)(std::size_t bytes);

// malloc, or the function a test installed.
void* launcherMalloc(std::size_t bytes);
void launcherFree(void* block);

// Replaces malloc for launcherMalloc; null restores it. A replacement must
// return memory that free accepts, or null.
void setAllocateFunctionForTesting(AllocateFunction allocate);
