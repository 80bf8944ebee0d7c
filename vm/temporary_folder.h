#pragma once

// A private folder (mode 0700) in the system's temporary directory, removed
// with everything in it when its owner goes. The module loader keeps class
// modules in one when they cannot be loaded from memory; any thread.

#include <filesystem>
#include <string_view>

namespace vm {

class TemporaryFolder {
public:
    // Creates "<prefix>-XXXXXX" under TMPDIR (or the system default). Throws
    // std::system_error naming the folder when it cannot be made.
    explicit TemporaryFolder(std::string_view prefix);
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    TemporaryFolder(TemporaryFolder&& other) noexcept;
    TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
    ~TemporaryFolder();

    const std::filesystem::path& path() const { return path_; }

    // Removes the folder now; later calls and the destructor do nothing.
    void remove() noexcept;

private:
    std::filesystem::path path_;
};

}  // namespace vm
