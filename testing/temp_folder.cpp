/*
 * Makes a uniquely named folder and owns it through path_, where an empty path means that nothing
 * is owned. The destructor and move assignment both delete through remove(), which first restores
 * the owner's permissions.
 */
#include "testing/temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace testsupport {
namespace {

// Gives the owner full access to `folder` and the folders below it, so that a
// test that took permissions away does not keep its files from being removed.
void allowOwner(const std::filesystem::path& folder) noexcept {
    std::error_code ignored;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        // is_directory() follows links, so without the second check a link could lead to changed
        // permissions outside the folder.
        if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
            allowOwner(entry->path());
        }
    }
}

}  // namespace

TempFolder::TempFolder(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp makes the folder with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot make a temporary folder from " + pattern);
    }
    path_ = pattern;
}

TempFolder::~TempFolder() noexcept {
    remove();
}

// exchange leaves the source's path empty, so its destructor removes nothing.
TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
    if (this != &other) {
        // The folder held so far goes first, or its path would be lost; on self-assignment this
        // would delete the folder being kept.
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

std::set<std::string> TempFolder::names() const {
    std::set<std::string> result;
    // Looks at one level only, and throws if the folder cannot be read.
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        result.insert(entry.path().filename().string());
    }
    return result;
}

void TempFolder::remove() noexcept {
    if (path_.empty()) {
        return;
    }
    allowOwner(path_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

}  // namespace testsupport
