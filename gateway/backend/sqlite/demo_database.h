#pragma once

#include <filesystem>

namespace gateway {

// DemoDatabase is the embedded default data source: a small SQLite database with sample
// data, made in the data folder the first time the gateway starts without configured data
// sources. Stateless.
class DemoDatabase {
public:
    static constexpr const char* kName = "demo";
    static constexpr const char* kFileName = "demo.db";

    // Returns the database file in folder, creating it first when it does not exist. The file
    // is built under a temporary name and renamed, so a crash never leaves half a database.
    // Throws std::runtime_error naming the file and the reason.
    static std::filesystem::path ensure(const std::filesystem::path& folder);
};

}  // namespace gateway
