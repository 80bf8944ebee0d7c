/*
 * Settles the resource's size against the caller's capacity before loading anything, and writes to
 * the destination only after every step has succeeded.
 */
#include "launcher/read_resource.h"

#include <cstring>

BOOL ReadResource(UINT number, void* destination, DWORD* length) {
    const HMODULE module = GetModuleHandleA(nullptr);
    if (destination == nullptr || length == nullptr) {
        return FALSE;
    }
    // Saved before length is cleared, since the same variable carries the capacity in and the size
    // out.
    const DWORD capacity = *length;
    *length = 0;
    // Win32 passes resource numbers and types as pointer values.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(number), RT_RCDATA);
    if (resource == nullptr) {
        return FALSE;
    }
    *length = SizeofResource(module, resource);
    // An exact fit passes: 1024 bytes into 1024.
    if (capacity < *length) {
        return FALSE;
    }
    const HGLOBAL loaded = LoadResource(module, resource);
    if (loaded == nullptr) {
        return FALSE;
    }
    const void* data = LockResource(loaded);
    if (data == nullptr) {
        return FALSE;
    }
    std::memcpy(destination, data, *length);
    FreeResource(loaded);
    return TRUE;
}
