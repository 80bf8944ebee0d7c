#include "gateway/server/data_folder.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "base/errno_text.h"

namespace gateway {

std::filesystem::path DataFolder::defaultPath() {
    // Read at start-up, before the gateway starts a thread; nothing in it sets the environment.
    const char* dataHome = std::getenv("XDG_DATA_HOME");  // NOLINT(concurrency-mt-unsafe)
    // The XDG rule: a relative XDG_DATA_HOME is invalid and ignored.
    if (dataHome != nullptr && dataHome[0] == '/') {
        return std::filesystem::path(dataHome) / "sqlgateway";
    }
    const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe): as above
    if (home == nullptr || home[0] == '\0') {
        throw std::runtime_error(
            "cannot choose a data folder: neither XDG_DATA_HOME nor HOME is set; use --data-dir");
    }
    return std::filesystem::path(home) / ".local" / "share" / "sqlgateway";
}

std::filesystem::path DataFolder::ensure(const std::filesystem::path& folder) {
    const std::filesystem::path absolute = std::filesystem::absolute(folder).lexically_normal();
    std::filesystem::path partial;
    for (const std::filesystem::path& part : absolute) {
        partial /= part;
        if (part.empty() || partial == partial.root_path()) {
            continue;
        }
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::runtime_error(fmt::format("cannot create the data folder {}: {}",
                                                 partial.string(), base::errnoText(errno)));
        }
    }
    std::error_code error;
    if (!std::filesystem::is_directory(absolute, error)) {
        throw std::runtime_error(
            fmt::format("the data folder {} is not a folder", absolute.string()));
    }
    // lexically_normal leaves a trailing separator as an empty last part; drop it.
    return absolute.has_filename() ? absolute : absolute.parent_path();
}

}  // namespace gateway
