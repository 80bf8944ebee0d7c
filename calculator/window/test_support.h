#pragma once

// Helpers shared by the calculator window's tests: a scratch folder that is
// the working directory while a test runs (the engine's settings file lands
// there), and stand-in programs that record how they were started.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/temporary_folder.h"

class ScratchDirectory {
public:
    // Creates a fresh folder under the system's temporary folder and makes it
    // the working directory.
    ScratchDirectory();
    // Restores the previous working directory and removes the folder.
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return folder_.path(); }

    // Writes `content` to `name` (folders created as needed) and returns the
    // absolute path.
    std::filesystem::path write(const std::string& name, const std::string& content) const;

    // Writes a shell script at `name` that, when started, records its
    // arguments, one per line, in the file `record` (created whole, at once).
    std::filesystem::path writeRecorder(const std::string& name,
                                        const std::filesystem::path& record) const;

private:
    std::filesystem::path previous_;
    base::TemporaryFolder folder_;
};

// The content of `file` as soon as it exists, or nothing once `limit` has
// passed without it.
std::optional<std::string> waitForFile(const std::filesystem::path& file,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20));

// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& file);
