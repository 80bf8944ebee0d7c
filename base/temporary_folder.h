#pragma once

// A private folder (mode 0700) in the system's temporary directory, removed
// with everything in it when its owner goes. The module loader keeps class
// modules in one when they cannot be loaded from memory, and tests make their
// files in one. Owned by one object; any thread.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace base {

class TemporaryFolder {
public:
    // Creates "<prefix>-XXXXXX" under TMPDIR (or the system default). Throws
    // std::system_error naming the folder when it cannot be made.
    explicit TemporaryFolder(std::string_view prefix = "test");
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    TemporaryFolder(TemporaryFolder&& other) noexcept;
    TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
    ~TemporaryFolder();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // The names of the entries in the folder, hidden ones included.
    std::set<std::string> names() const;

    // Removes the folder now, with whatever is in it: the owner is given back
    // full access to the folders below it first, so that one whose permissions
    // were taken away does not keep its files. Later calls and the destructor
    // do nothing.
    void remove() noexcept;

private:
    std::filesystem::path path_;
};

}  // namespace base
