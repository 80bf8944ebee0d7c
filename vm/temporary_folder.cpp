/*
 * Makes a uniquely named folder owned by one object at a time, where an empty path_ means nothing
 * is owned, so moved-from and already removed objects delete nothing.
 */
#include "vm/temporary_folder.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace vm {

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
        throw std::system_error(error, "cannot find the temporary directory");
    }
    // mkdtemp replaces the six X in place, so the string must be writable and afterwards holds the
    // real name.
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp makes the folder with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot create a private folder like " + pattern);
    }
    path_ = pattern;
}

TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

TemporaryFolder::~TemporaryFolder() {
    remove();
}

void TemporaryFolder::remove() noexcept {
    if (!path_.empty()) {
        std::error_code ignored;
        // The error_code form reports a filesystem failure instead of throwing, which would end
        // the process here.
        std::filesystem::remove_all(path_, ignored);
        path_.clear();
    }
}

}  // namespace vm
