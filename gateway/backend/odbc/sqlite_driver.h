#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gateway {

// SqliteDriver finds the SQLite 3 ODBC driver's shared object (for the tools that compare the
// gateway's answers with isql's) and tells a connection string that uses it. Stateless; any
// thread.
class SqliteDriver {
public:
    // The driver to use: override when it is not empty (it must exist); otherwise the driver
    // that odbcinst.ini registers as "SQLite3", then libsqlite3odbc.so in the standard library
    // folders. Throws std::runtime_error listing where it looked.
    static std::filesystem::path locate(const std::string& override);

    // The folders searched, in order.
    static std::vector<std::filesystem::path> searchFolders();

    // True when connectionString's DRIVER attribute names the SQLite ODBC driver (by a name
    // or a path holding "sqlite", in any case).
    static bool namedIn(std::string_view connectionString);
};

}  // namespace gateway
