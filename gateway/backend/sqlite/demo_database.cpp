/*
 * Builds the sample SQLite database in a file named after the process id, then publishes it under
 * its final name with a hard link. A file already there is returned untouched, so the sample
 * statements run only when none is found. A failure while building or linking removes the partial
 * file and becomes a std::runtime_error.
 */
#include "gateway/backend/sqlite/demo_database.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "base/errno_text.h"
#include "gateway/backend/sqlite/sqlite_backend.h"

namespace gateway {

namespace {

// Run in this order: a table must exist before its rows. The INSERTs name no columns, so their
// values follow the column order of CREATE TABLE.
constexpr const char* kSampleData[] = {
    "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, price INTEGER, note TEXT)",
    "INSERT INTO items VALUES (1, 'りんご', 120, '青森産')",
    "INSERT INTO items VALUES (2, 'みかん', 80, NULL)",
    "INSERT INTO items VALUES (3, 'ぶどう', 450, '種なし')",
    "INSERT INTO items VALUES (4, 'バナナ', 198, NULL)",
    "INSERT INTO items VALUES (5, 'メロン', 1500, '贈答用')",
    "CREATE TABLE members (id INTEGER PRIMARY KEY, name TEXT NOT NULL, city TEXT, joined TEXT)",
    "INSERT INTO members VALUES (1, '佐藤 花子', '東京', '2019-04-01')",
    "INSERT INTO members VALUES (2, '鈴木 一郎', '大阪', '2020-10-15')",
    "INSERT INTO members VALUES (3, 'Marie Dupont', 'Lyon', '2021-06-30')",
    "CREATE VIEW item_prices AS SELECT name, price FROM items ORDER BY price",
};

}  // namespace

std::filesystem::path DemoDatabase::ensure(const std::filesystem::path& folder) {
    std::filesystem::path file = folder / kFileName;
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
        return file;
    }
    const std::filesystem::path partial =
        folder / fmt::format("{}.partial-{}", kFileName, ::getpid());
    // A leftover from a process that had the same id would already hold the tables, and CREATE
    // TABLE would fail on it.
    std::filesystem::remove(partial, error);
    try {
        SqliteBackend connection(partial, GatewayConfig{});
        for (const char* sql : kSampleData) {
            connection.run(sql).close();
        }
        connection.commit();
    } catch (const std::exception& failure) {
        // Unwinding has already destroyed the connection here, so the file goes after its user.
        std::filesystem::remove(partial, error);
        throw std::runtime_error(
            fmt::format("cannot create the demo database {}: {}", file.string(), failure.what()));
    }
    // The connection is closed: SQLite has folded its write-ahead log into the file.
    if (::link(partial.c_str(), file.c_str()) != 0 && errno != EEXIST) {
        // Saved first, since the removal below may overwrite errno.
        const int reason = errno;
        std::filesystem::remove(partial, error);
        throw std::runtime_error(fmt::format("cannot create the demo database {}: {}",
                                             file.string(), base::errnoText(reason)));
    }
    // link() rather than rename(): a gateway that made the file first keeps its file.
    std::filesystem::remove(partial, error);
    return file;
}

}  // namespace gateway
