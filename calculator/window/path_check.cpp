/*
 * Asks the file system without throwing: a lookup that fails gives false.
 */
#include "path_check.h"

#include <filesystem>
#include <system_error>

bool PathCheck::exists(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(path), error);
}
