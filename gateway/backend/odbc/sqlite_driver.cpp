/*
 * Finds the shared object of the SQLite ODBC driver on disk and recognises connection strings that
 * name it. locate() tries the override, then the path registered with the ODBC installer, then
 * each folder of searchFolders(), and throws when all of them fail. namedIn() works on the text
 * alone and touches no files.
 */
#include "gateway/backend/odbc/sqlite_driver.h"

#include <fmt/format.h>
#include <odbcinst.h>

#include <algorithm>
#include <stdexcept>

#include "base/ascii_case.h"

namespace gateway {

namespace {

constexpr const char* kDriverFile = "libsqlite3odbc.so";

bool isFile(const std::filesystem::path& path) {
    // The overload with an error code does not throw for a missing or unreadable path; such a path
    // simply counts as no file.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// The Driver= entry of the SQLite3 section of odbcinst.ini, or an empty text.
std::string registeredDriver() {
    char value[1024] = {};
    SQLGetPrivateProfileString("SQLite3", "Driver", "", value, sizeof value, "ODBCINST.INI");
    return value;
}

}  // namespace

std::vector<std::filesystem::path> SqliteDriver::searchFolders() {
    const std::string arch = GATEWAY_LIBRARY_ARCHITECTURE;
    std::vector<std::filesystem::path> folders;
    // The architecture's folders go first. With "x86_64-linux-gnu" the first one is
    // /usr/lib/x86_64-linux-gnu/odbc.
    if (!arch.empty()) {
        folders.emplace_back("/usr/lib/" + arch + "/odbc");
        folders.emplace_back("/usr/lib/" + arch);
    }
    for (const char* folder : {"/usr/lib/odbc", "/usr/lib64/odbc", "/usr/lib64", "/usr/lib",
                               "/usr/local/lib/odbc", "/usr/local/lib"}) {
        folders.emplace_back(folder);
    }
    return folders;
}

std::filesystem::path SqliteDriver::locate(const std::string& override) {
    if (!override.empty()) {
        // A wrong override is an error rather than a reason to search on, so a different driver is
        // not picked up silently.
        if (!isFile(override)) {
            throw std::runtime_error(fmt::format(
                "the SQLite ODBC driver {} given in the settings does not exist", override));
        }
        return override;
    }
    std::vector<std::string> names;
    std::filesystem::path registered = registeredDriver();
    if (!registered.empty()) {
        if (registered.is_absolute() && isFile(registered)) {
            return registered;
        }
        // A bare file name, or an absolute path whose file is gone, still supplies a name to look
        // for: "/opt/x/libfoo.so" becomes "libfoo.so".
        names.push_back(registered.filename().string());
    }
    names.emplace_back(kDriverFile);
    std::string searched;
    for (const std::filesystem::path& folder : searchFolders()) {
        // Both names are tried in one folder before the next, so the default name in an earlier
        // folder wins over the registered name in a later one.
        for (const std::string& name : names) {
            if (isFile(folder / name)) {
                return folder / name;
            }
        }
        searched += (searched.empty() ? "" : ", ") + folder.string();
    }
    throw std::runtime_error(fmt::format(
        "cannot find the SQLite ODBC driver: odbcinst.ini has no usable SQLite3 driver and {} "
        "is in none of {}; install libsqliteodbc or set sqlite_driver",
        kDriverFile, searched));
}

bool SqliteDriver::namedIn(std::string_view connectionString) {
    const std::string text = base::asciiLowered(connectionString);
    // Attributes are "key=value" separated by ";"; a value may be braced.
    for (std::size_t at = 0; at < text.size();) {
        // The last attribute has no ";" after it, so npos is cut down to the text's length.
        // "Driver={SQLite3};Database=a" gives 16 at first, then the full length.
        const std::size_t end = std::min(text.find(';', at), text.size());
        const std::string_view attribute = std::string_view(text).substr(at, end - at);
        const std::size_t equals = attribute.find('=');
        if (equals != std::string_view::npos) {
            std::string_view key = attribute.substr(0, equals);
            while (!key.empty() && key.front() == ' ') {
                key.remove_prefix(1);
            }
            while (!key.empty() && key.back() == ' ') {
                key.remove_suffix(1);
            }
            if (key == "driver" &&
                attribute.substr(equals + 1).find("sqlite") != std::string_view::npos) {
                return true;
            }
        }
        // After the last attribute this is one past the text's length, which ends the loop.
        at = end + 1;
    }
    return false;
}

}  // namespace gateway
