#pragma once

// Starts an outside program as an independent process that the caller neither
// waits for nor keeps a handle to. Stateless; any thread.

#include <filesystem>
#include <string>
#include <vector>

class DetachedProgram {
public:
    // Whether the file starts like a Windows executable (the "MZ" header).
    static bool isWindowsExecutable(const std::filesystem::path& file);

    // Starts `program` with `arguments`, with the caller's working directory
    // and environment. Throws std::runtime_error naming the program and the
    // system's reason when it cannot be started.
    static void start(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments);
};
