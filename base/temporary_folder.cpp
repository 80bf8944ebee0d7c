#include "base/temporary_folder.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace base {
namespace {

// Gives the owner full access to `folder` and the folders below it.
void allowOwner(const std::filesystem::path& folder) noexcept {
    std::error_code ignored;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
            allowOwner(entry->path());
        }
    }
}

}  // namespace

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
        throw std::system_error(error, "cannot find the temporary directory");
    }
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

std::set<std::string> TemporaryFolder::names() const {
    std::set<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        result.insert(entry.path().filename().string());
    }
    return result;
}

void TemporaryFolder::remove() noexcept {
    if (path_.empty()) {
        return;
    }
    allowOwner(path_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

}  // namespace base
