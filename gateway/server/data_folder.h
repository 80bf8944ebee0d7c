#pragma once

#include <filesystem>

namespace gateway {

// DataFolder is where the gateway keeps its own files (the demo database). Stateless.
class DataFolder {
public:
    // $XDG_DATA_HOME/sqlgateway, else $HOME/.local/share/sqlgateway. Throws
    // std::runtime_error when neither variable is set.
    static std::filesystem::path defaultPath();

    // Creates folder and its missing parents, each with mode 0700, and returns it made
    // absolute. An existing folder is left as it is. Throws std::runtime_error with the
    // system's reason.
    static std::filesystem::path ensure(const std::filesystem::path& folder);
};

}  // namespace gateway
