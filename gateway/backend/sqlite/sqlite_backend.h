#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/backend/backend.h"
#include "gateway/backend/sqlite/select_shape.h"
#include "gateway/config/gateway_config.h"

struct sqlite3;
struct sqlite3_stmt;

namespace gateway {

// SqliteBackend is a BackendConnection on a SQLite database file, through SQLite's own
// library. The connection is confined to its file: extensions cannot be loaded, ATTACH and
// DETACH, VACUUM and every PRAGMA but a few that only read the schema are refused by an
// authorizer, the schema is not trusted and defensive mode is on. Read-only is the
// authorizer's too: it refuses every write, so nothing sent inside the session undoes it.
//
// A statement nests only as deep as SQLite's limits (set from the configuration) and the
// session thread's stack allow: the library's allocations fail, and the statement answers an
// error, once the calling thread's stack runs low. Temporary files go to the folder the
// gateway names, the file grows to max_source_bytes at most, and a WAL that a large
// transaction grew is cut back once it is checkpointed.
//
// Statements are prepared once per session and kept (a small cache of the latest texts, a
// SELECT's compared literals made parameters so that lookups of other values share one);
// rows stream with sqlite3_step. After every statement the library tells whether a
// transaction is still open, and one is begun again when the client's statement ended it.
class SqliteBackend final : public BackendConnection {
public:
    // Opens (creating when missing) file with the sqlite settings of config (busy time-out,
    // synchronous, limits, max_source_bytes); no text or blob longer than max_value_bytes is
    // made or read (SQLite's length limit). Throws DatabaseError.
    SqliteBackend(const std::filesystem::path& file, const GatewayConfig& config);
    ~SqliteBackend() override;
    SqliteBackend(const SqliteBackend&) = delete;
    SqliteBackend& operator=(const SqliteBackend&) = delete;
    SqliteBackend(SqliteBackend&&) = delete;
    SqliteBackend& operator=(SqliteBackend&&) = delete;

    // Settings of the library for the whole process, applied once before its first
    // connection (the memory statistics, whose global lock every allocation would take,
    // are switched off). Any thread.
    static void configureLibrary() noexcept;
    // Where every connection of the process puts its temporary files from now on; call it
    // before connections are opened (the library reads it without a lock).
    static void setTemporaryFolder(const std::filesystem::path& folder);
    // Whether setTemporaryFolder() has been called in the process.
    static bool temporaryFolderSet();
    // The stack a thread needs to prepare and run any statement config lets a client send.
    static std::size_t sessionStackBytes(const GatewayConfig& config);

    BackendResult& run(std::string_view sql) override;
    BackendResult& listTables(std::string_view pattern) override;
    void commit() override;
    void rollback() override;
    TransactionState transactionState() override;
    void setReadOnly(bool readOnly) override;
    bool readOnly() const override { return readOnly_; }
    void cancel() noexcept override;
    const std::string& dbmsName() const override { return dbmsName_; }
    const std::string& dbmsVersion() const override { return dbmsVersion_; }

    // The PRAGMAs a session may run: they read the schema and change nothing.
    static bool isReadingPragma(std::string_view name);

    // What the client's statement that runs now may still allocate through the library, from
    // the start of its preparation to the end of its result: the growth of its memory up to
    // max_statement_memory_bytes, and nothing once it is cancelled. Written by the session's
    // thread (the library's allocator on it) but for cancelled, which cancel() sets.
    struct StatementBudget {
        std::atomic<bool> cancelled = false;
        // Bytes allocated less bytes freed since the statement began; zero limit: no limit.
        std::int64_t used = 0;
        std::int64_t limit = 0;
        bool refusedForCancel = false;
        bool refusedForMemory = false;
    };

private:
    class Result final : public BackendResult {
    public:
        explicit Result(SqliteBackend& owner) : owner_(owner) {}
        bool hasRows() const override { return hasRows_; }
        const std::vector<std::string>& columnNames() const override { return names_; }
        bool next() override;
        ValueType value(std::size_t column, ValueSink& out) override;
        std::int64_t changedRows() const override { return changed_; }
        void close() override;

    private:
        friend class SqliteBackend;
        void start(sqlite3_stmt* statement);

        SqliteBackend& owner_;
        sqlite3_stmt* statement_ = nullptr;
        bool hasRows_ = false;
        // The first step gave a row that next() has not yet handed out.
        bool pendingRow_ = false;
        bool done_ = false;
        std::vector<std::string> names_;
        // The statement whose column names names_ holds, as it was prepared then (the
        // library's count of its automatic re-preparations): a statement run again keeps its
        // names without a copy, which a long name would cost. Forgotten whenever a statement
        // is finalized, so that another one made at the same address is never taken for it.
        sqlite3_stmt* namesOf_ = nullptr;
        int namesPrepared_ = -1;
        std::int64_t changed_ = -1;
    };

    struct Cached {
        std::string sql;
        sqlite3_stmt* statement = nullptr;
    };

    static int authorize(void* self, int action, const char* first, const char* second,
                         const char* database, const char* trigger);
    // The library's busy handler: true (try again) after a short sleep while the lock has
    // been waited for less than the busy time-out.
    static int waitForLock(void* self, int attempts);
    // The library's WAL hook, after every commit: checkpoints as the library's automatic
    // checkpoint would, and truncates a WAL grown beyond what the database keeps.
    static int afterCommit(void* self, sqlite3* db, const char* schema, int frames);
    // A checkpoint that waits for nobody: done now or left to a later one; with cutBack, a WAL
    // whose frames are all copied is emptied.
    void checkpointNow(bool cutBack) noexcept;
    // True when a write failed for the limit of max_source_bytes rather than a full disk.
    bool atMaxSize() const;
    int authorize(int action, const char* first, const char* second);
    int refuse(std::string_view sqlState, std::string reason);

    // The prepared statement of sql, from the cache or prepared now. A SELECT whose compared
    // literals SelectShape replaces shares one cached program with the others of its shape,
    // its values bound.
    sqlite3_stmt* prepare(std::string_view sql);
    // keep: a client's statement, kept in the cache; it must be one statement with exactly
    // parameters parameters (none in a client's own text).
    sqlite3_stmt* prepareOnce(std::string_view sql, bool keep, std::size_t parameters = 0);
    // The cached statement of sql, made the most recently used; null when there is none.
    sqlite3_stmt* cached(std::string_view sql);
    // Keeps statement in the cache under sql, finalizing the least recently used beyond its
    // size.
    void remember(std::string_view sql, sqlite3_stmt* statement);
    void bindValues(sqlite3_stmt* statement, const SelectShape& shape);
    void clearCache() noexcept;
    // Runs one of the gateway's own statements to its end.
    void runOwn(sqlite3_stmt* statement);
    // Begins a transaction when none is open (the client ended it, or a failure rolled it
    // back).
    void keepTransactionOpen();
    // The failure of the last call, as a client is shown it.
    DatabaseError failure(int rc);
    // The budget of a client's statement: counted on this thread from now until the
    // statement's result closes or it fails (endBudget()).
    void beginBudget() noexcept;
    void endBudget() noexcept;

    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
    std::string dbmsName_ = "SQLite";
    std::string dbmsVersion_;
    bool readOnly_ = false;
    std::chrono::milliseconds busyTimeout_;
    std::size_t maxValueBytes_;
    std::size_t maxStatementBytes_;
    std::uint64_t maxSourceBytes_;
    StatementBudget budget_;
    std::int64_t maxPageCount_ = 0;
    std::int64_t pageSize_ = 4096;
    // Set while a checkpoint runs: the busy handler gives up at once.
    bool noWait_ = false;

    // When the current wait for a lock began.
    std::chrono::steady_clock::time_point busySince_;
    // What the authorizer refused while the current statement was prepared, with its SQLSTATE.
    std::string refusalState_;
    std::string refusal_;
    std::list<Cached> cache_;
    // The shape of the client's latest SELECT, its memory kept from one statement to the next.
    SelectShape shape_;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
    sqlite3_stmt* rollback_ = nullptr;
    sqlite3_stmt* tables_ = nullptr;
    Result result_{*this};
};

}  // namespace gateway
