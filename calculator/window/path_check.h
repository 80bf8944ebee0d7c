#pragma once

// Whether something (a file or a folder) exists at a path the engine holds.
// Stateless; any thread.

#include <string_view>

class PathCheck {
public:
    // An empty path never exists; a path that cannot be examined (no
    // permission on a folder above it) counts as missing.
    static bool exists(std::string_view path);
};
