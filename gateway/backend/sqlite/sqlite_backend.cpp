#include "gateway/backend/sqlite/sqlite_backend.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "base/ascii_case.h"
#include "base/stack_thread.h"
#include "gateway/backend/sqlite/real_text.h"
#include "gateway/backend/sqlite/select_shape.h"
#include "gateway/wire/request_line.h"

namespace gateway {

namespace {

// Prepared statements a session keeps: its latest distinct texts.
constexpr std::size_t kCachedStatements = 16;

// How often a session waiting for another one's lock tries again.
constexpr std::chrono::milliseconds kLockRetry{10};

constexpr const char* kListTables =
    "SELECT name AS TABLE_NAME, upper(type) AS TABLE_TYPE FROM sqlite_master "
    "WHERE type IN ('table', 'view') AND name LIKE ?1 ESCAPE '\\' "
    "ORDER BY type, name COLLATE NOCASE";

// Stack that must stay free below the deepest frame from which SQLite may still allocate: the
// library unwinds and frees what it built from there, and a few of its walks over a tree go
// deeper than the allocations that made the tree.
constexpr std::size_t kStackReserve = std::size_t{1} << 20;

// A WAL larger than this after a commit is truncated once it is checkpointed: about what the
// library's automatic checkpoint (every 1000 pages) lets it reach under a steady load of small
// transactions, so that only a burst leaves more behind.
constexpr std::int64_t kWalKeepBytes = std::int64_t{4} << 20;
// Less room than this on the disk of a source that answers SQLITE_FULL: the disk is full
// rather than the source at its max_source_bytes.
constexpr std::uint64_t kRoomOfAFullDisk = std::uint64_t{1} << 20;

// The library's own automatic checkpoint, which the WAL hook replaces.
constexpr int kAutoCheckpointFrames = 1000;

// The library's own allocator, which the guarded one below calls.
sqlite3_mem_methods systemAllocator{};
// Set on a thread whose allocation was refused for lack of stack, until the backend reads it.
thread_local bool stackRefused = false;
// The budget of the client's statement that this thread runs now, if any.
thread_local SqliteBackend::StatementBudget* activeBudget = nullptr;

bool roomToAllocate() {
    if (base::StackThread::roomLeft() < kStackReserve) {
        stackRefused = true;
        return false;
    }
    return true;
}

// False when the running statement may not grow by bytes more: it was cancelled (the library
// checks its interrupt only while it steps, never while it prepares, so a statement that
// takes long to prepare ends here), or it would pass its memory budget.
bool budgetAllows(std::int64_t bytes) {
    SqliteBackend::StatementBudget* const budget = activeBudget;
    if (budget == nullptr) {
        return true;
    }
    if (budget->cancelled.load(std::memory_order_relaxed)) {
        budget->refusedForCancel = true;
        return false;
    }
    if (budget->limit > 0 && bytes > 0 && budget->used + bytes > budget->limit) {
        budget->refusedForMemory = true;
        return false;
    }
    return true;
}

void countAllocation(std::int64_t bytes) {
    if (activeBudget != nullptr) {
        activeBudget->used += bytes;
    }
}

void* guardedMalloc(int bytes) {
    if (!roomToAllocate() || !budgetAllows(bytes)) {
        return nullptr;
    }
    void* const block = systemAllocator.xMalloc(bytes);
    if (block != nullptr) {
        countAllocation(systemAllocator.xSize(block));
    }
    return block;
}

void guardedFree(void* block) {
    if (block != nullptr) {
        countAllocation(-std::int64_t{systemAllocator.xSize(block)});
    }
    systemAllocator.xFree(block);
}

void* guardedRealloc(void* old, int bytes) {
    const std::int64_t before = old != nullptr ? systemAllocator.xSize(old) : 0;
    if (!roomToAllocate() || !budgetAllows(bytes - before)) {
        return nullptr;
    }
    void* const block = systemAllocator.xRealloc(old, bytes);
    if (block != nullptr) {
        countAllocation(systemAllocator.xSize(block) - before);
    }
    return block;
}

// SQLite reports its limits as SQLITE_ERROR with a fixed text and no code of their own: the
// text is the only way to name the setting that sets each limit.
struct LimitMessage {
    std::string_view start;
    std::string_view setting;
};
constexpr std::array<LimitMessage, 5> kLimitMessages = {{
    {"Expression tree is too large", "sqlite_max_expr_depth"},
    {"too many terms in compound SELECT", "sqlite_max_compound_select"},
    {"too many levels of trigger recursion", "sqlite_max_trigger_depth"},
    {"statement too long", "max_statement_bytes"},
    {"parser stack overflow", ""},
}};

int clampToInt(std::uint64_t value) {
    return static_cast<int>(std::min<std::uint64_t>(value, INT_MAX));
}
const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

bool isSchemaTable(std::string_view name) {
    for (const std::string_view schema :
         {"sqlite_master", "sqlite_temp_master", "sqlite_schema", "sqlite_temp_schema"}) {
        if (base::equalsIgnoringAsciiCase(name, schema)) {
            return true;
        }
    }
    return false;
}

// What a write the authorizer refuses in a read-only session does, for its message.
const char* writeName(int action) {
    switch (action) {
        case SQLITE_INSERT:
            return "INSERT";
        case SQLITE_UPDATE:
            return "UPDATE";
        case SQLITE_DELETE:
            return "DELETE";
        case SQLITE_CREATE_INDEX:
        case SQLITE_CREATE_TEMP_INDEX:
            return "CREATE INDEX";
        case SQLITE_CREATE_TABLE:
        case SQLITE_CREATE_TEMP_TABLE:
            return "CREATE TABLE";
        case SQLITE_CREATE_TRIGGER:
        case SQLITE_CREATE_TEMP_TRIGGER:
            return "CREATE TRIGGER";
        case SQLITE_CREATE_VIEW:
        case SQLITE_CREATE_TEMP_VIEW:
            return "CREATE VIEW";
        case SQLITE_CREATE_VTABLE:
            return "CREATE VIRTUAL TABLE";
        case SQLITE_DROP_INDEX:
        case SQLITE_DROP_TEMP_INDEX:
            return "DROP INDEX";
        case SQLITE_DROP_TABLE:
        case SQLITE_DROP_TEMP_TABLE:
            return "DROP TABLE";
        case SQLITE_DROP_TRIGGER:
        case SQLITE_DROP_TEMP_TRIGGER:
            return "DROP TRIGGER";
        case SQLITE_DROP_VIEW:
        case SQLITE_DROP_TEMP_VIEW:
            return "DROP VIEW";
        case SQLITE_DROP_VTABLE:
            return "DROP VIRTUAL TABLE";
        case SQLITE_ALTER_TABLE:
            return "ALTER TABLE";
        case SQLITE_REINDEX:
            return "REINDEX";
        case SQLITE_ANALYZE:
            return "ANALYZE";
        default:
            return nullptr;
    }
}

}  // namespace

void SqliteBackend::configureLibrary() noexcept {
    static std::once_flag once;
    std::call_once(once, [] {
        // Fails harmlessly (SQLITE_MISUSE) when something in the process used the library
        // first; the statistics then stay as they were.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        // Every allocation of the library first checks that the calling thread has stack
        // left: a statement that nests deeper than the stack allows (chains of views or of
        // triggers built by many small statements, which no limit of the library bounds)
        // fails with SQLITE_NOMEM instead of overflowing the stack. A client's statement
        // also allocates within its budget (StatementBudget).
        if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &systemAllocator) == SQLITE_OK) {
            sqlite3_mem_methods guarded = systemAllocator;
            guarded.xMalloc = &guardedMalloc;
            guarded.xFree = &guardedFree;
            guarded.xRealloc = &guardedRealloc;
            if (sqlite3_config(SQLITE_CONFIG_MALLOC, &guarded) != SQLITE_OK) {
                systemAllocator = {};
            }
        }
    });
}

namespace {

std::mutex& temporaryFolderMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

bool SqliteBackend::temporaryFolderSet() {
    const std::lock_guard lock(temporaryFolderMutex());
    return sqlite3_temp_directory != nullptr;
}

void SqliteBackend::setTemporaryFolder(const std::filesystem::path& folder) {
    // Every text set so far: a connection of an earlier gateway in the process may still read
    // the one before (the library frees it only through PRAGMA temp_store_directory, which
    // sessions may not run). Never destroyed: the library may read the last one until exit.
    static auto* const folders = new std::vector<char*>();
    const std::lock_guard lock(temporaryFolderMutex());
    configureLibrary();
    if (sqlite3_temp_directory != nullptr && folder.string() == sqlite3_temp_directory) {
        return;
    }
    folders->push_back(sqlite3_mprintf("%s", folder.c_str()));
    sqlite3_temp_directory = folders->back();
}

std::size_t SqliteBackend::sessionStackBytes(const GatewayConfig& config) {
    // Stack used by sqlite3_prepare and sqlite3_step on SQLite 3.40 (x86-64), measured with
    // the deepest statements of each kind found: chained common table expressions whose
    // bodies are compound selects ("with a as(select 1), b as(select 1 union select*from
    // a), ...") need 1,028 bytes per link of about 40 statement bytes, 26 bytes per byte,
    // the most of every family tried (plain chains of CTEs 13 to 16, chains of subqueries
    // in FROM 20, COLLATE chains 2; lists such as IN, CASE and VALUES none, and nested
    // parentheses, subqueries and function calls stop at the parser's own depth of 100). A
    // level of expression needs at most 780 bytes (BETWEEN chains; binary operators 410),
    // a term of a compound SELECT 540, so that these limits add to what the statement's
    // size needs. The sum is doubled and a base of 8 MiB (the usual default) added; the
    // address space is only reserved, pages become resident as the stack reaches them.
    constexpr std::uint64_t kPerStatementByte = 32;
    constexpr std::uint64_t kPerExpressionLevel = 800;
    constexpr std::uint64_t kPerCompoundTerm = 600;
    constexpr std::uint64_t kBase = std::uint64_t{8} << 20;
    // SQLite parses no statement longer than 10^9 bytes; past 4 GiB of stack the statements
    // that would need more are refused by the guarded allocator.
    constexpr std::uint64_t kMost = std::uint64_t{4} << 30;
    const std::uint64_t bytes = std::min<std::uint64_t>(config.maxStatementBytes, 1'000'000'000);
    const std::uint64_t need =
        kPerStatementByte * bytes +
        kPerExpressionLevel * static_cast<std::uint64_t>(config.sqliteMaxExprDepth) +
        kPerCompoundTerm * static_cast<std::uint64_t>(config.sqliteMaxCompoundSelect);
    return static_cast<std::size_t>(std::min(kBase + 2 * need, kMost));
}

bool SqliteBackend::isReadingPragma(std::string_view name) {
    // data_version and page_size are what the fts5, fts3/4 and rtree modules read when they
    // open their tables, through the session's connection and so its authorizer.
    constexpr std::array<std::string_view, 12> kReading = {
        "table_info",     "table_xinfo",  "table_list",       "index_list",
        "index_info",     "index_xinfo",  "foreign_key_list", "foreign_key_check",
        "collation_list", "user_version", "data_version",     "page_size"};
    for (const std::string_view reading : kReading) {
        if (base::equalsIgnoringAsciiCase(name, reading)) {
            return true;
        }
    }
    return false;
}

SqliteBackend::SqliteBackend(const std::filesystem::path& file, const GatewayConfig& config)
    : file_(file),
      dbmsVersion_(sqlite3_libversion()),
      busyTimeout_(config.sqliteBusyTimeout),
      maxValueBytes_(config.maxValueBytes),
      maxStatementBytes_(config.maxStatementBytes),
      maxSourceBytes_(config.maxSourceBytes) {
    budget_.limit = static_cast<std::int64_t>(
        std::min<std::uint64_t>(config.maxStatementMemoryBytes, INT64_MAX));
    configureLibrary();
    // Each connection belongs to one session thread; sqlite3_interrupt needs no lock.
    const int rc =
        sqlite3_open_v2(file.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw DatabaseError::of(
            "HY000", fmt::format("[SQLite]cannot open the database: {} ({})", message, rc & 0xff));
    }
    try {
        sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
        sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        // The two-argument fts3_tokenizer installs a tokenizer from a pointer, the one-argument
        // form hands out one into the library (its load address); off, both answer nothing.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
        sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
        // The library's own default (a billion bytes) lets one statement make a value that
        // takes gigabytes to build and answer; above its compiled-in maximum the library keeps
        // that maximum, and the gateway's own check on reading still holds.
        sqlite3_limit(
            db_, SQLITE_LIMIT_LENGTH,
            static_cast<int>(std::min<std::size_t>(
                maxValueBytes_, static_cast<std::size_t>(std::numeric_limits<int>::max()))));
        // What the session threads' stack is sized for (sessionStackBytes).
        sqlite3_limit(db_, SQLITE_LIMIT_SQL_LENGTH, clampToInt(config.maxStatementBytes));
        sqlite3_limit(db_, SQLITE_LIMIT_EXPR_DEPTH, config.sqliteMaxExprDepth);
        sqlite3_limit(db_, SQLITE_LIMIT_COMPOUND_SELECT, config.sqliteMaxCompoundSelect);
        sqlite3_limit(db_, SQLITE_LIMIT_TRIGGER_DEPTH, config.sqliteMaxTriggerDepth);
        sqlite3_busy_handler(db_, &SqliteBackend::waitForLock, this);
        // Writers do not block readers. A file that cannot switch (read-only media) keeps
        // its journal.
        sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        // A WAL reset by a checkpoint is cut back to this size at the next commit; the WAL
        // hook truncates it at once when nobody reads an older snapshot.
        sqlite3_exec(db_, fmt::format("PRAGMA journal_size_limit = {}", kWalKeepBytes).c_str(),
                     nullptr, nullptr, nullptr);
        sqlite3_wal_hook(db_, &SqliteBackend::afterCommit, this);
        // The library's default (FULL) syncs the WAL at every commit, with the write lock
        // held, so that every other writer waits for the disk too. NORMAL syncs at
        // checkpoints: a commit survives a crash of the process, and the database stays
        // sound after a loss of power, which may lose the last commits.
        const int synced = sqlite3_exec(db_,
                                        config.sqliteSynchronous == SqliteSynchronous::Full
                                            ? "PRAGMA synchronous = FULL"
                                            : "PRAGMA synchronous = NORMAL",
                                        nullptr, nullptr, nullptr);
        if (synced != SQLITE_OK) {
            throw failure(synced);
        }
        {
            sqlite3_stmt* size = prepareOnce("PRAGMA page_size", false);
            if (sqlite3_step(size) == SQLITE_ROW) {
                pageSize_ = std::max<std::int64_t>(sqlite3_column_int64(size, 0), 512);
            }
            sqlite3_finalize(size);
        }
        if (maxSourceBytes_ > 0) {
            maxPageCount_ = std::max<std::int64_t>(
                1,
                static_cast<std::int64_t>(maxSourceBytes_ / static_cast<std::uint64_t>(pageSize_)));
            const int limited =
                sqlite3_exec(db_, fmt::format("PRAGMA max_page_count = {}", maxPageCount_).c_str(),
                             nullptr, nullptr, nullptr);
            if (limited != SQLITE_OK) {
                throw failure(limited);
            }
        }
        sqlite3_set_authorizer(db_, &SqliteBackend::authorize, this);
        begin_ = prepareOnce("BEGIN", false);
        commit_ = prepareOnce("COMMIT", false);
        rollback_ = prepareOnce("ROLLBACK", false);
        tables_ = prepareOnce(kListTables, false);
        runOwn(begin_);
    } catch (...) {
        clearCache();
        for (sqlite3_stmt* own : {begin_, commit_, rollback_, tables_}) {
            sqlite3_finalize(own);
        }
        sqlite3_close_v2(db_);
        throw;
    }
}

SqliteBackend::~SqliteBackend() {
    result_.close();
    endBudget();
    if (sqlite3_get_autocommit(db_) == 0) {
        sqlite3_step(rollback_);
        sqlite3_reset(rollback_);
    }
    clearCache();
    for (sqlite3_stmt* own : {begin_, commit_, rollback_, tables_}) {
        sqlite3_finalize(own);
    }
    // The last connection checkpoints and removes the WAL as it closes; one that is not the
    // last cuts back a WAL that a burst left larger than the database keeps, when nobody reads
    // an older snapshot. A WAL of the usual size is left alone: every session's end would
    // otherwise copy it to the database with the write lock held.
    std::error_code unknown;
    const auto walBytes = std::filesystem::file_size(file_.string() + "-wal", unknown);
    if (!unknown && walBytes > static_cast<std::uintmax_t>(kWalKeepBytes)) {
        checkpointNow(true);
    }
    sqlite3_close_v2(db_);
}

void SqliteBackend::checkpointNow(bool cutBack) noexcept {
    noWait_ = true;
    int logFrames = 0;
    int copiedFrames = 0;
    // A passive checkpoint copies what it can without taking the write lock, as the library's
    // automatic one does. A truncating one takes the write lock for as long as it copies, so
    // it runs only once everything is copied and only empties the file then.
    const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames,
                                             &copiedFrames);
    if (cutBack && rc == SQLITE_OK && logFrames > 0 && copiedFrames == logFrames) {
        sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
    noWait_ = false;
}

int SqliteBackend::afterCommit(void* self, sqlite3* /*db*/, const char* /*schema*/, int frames) {
    auto& backend = *static_cast<SqliteBackend*>(self);
    if (frames >= kAutoCheckpointFrames) {
        backend.checkpointNow(static_cast<std::int64_t>(frames) * backend.pageSize_ >
                              kWalKeepBytes);
    }
    return SQLITE_OK;
}

bool SqliteBackend::atMaxSize() const {
    if (maxPageCount_ == 0) {
        return false;
    }
    // The library answers SQLITE_FULL both for a write beyond max_page_count and for a disk
    // that is full, and the failed statement's pages are gone when it answers; a disk with
    // room left tells the first.
    struct statvfs disk {};
    const std::filesystem::path folder = file_.parent_path().empty() ? "." : file_.parent_path();
    return ::statvfs(folder.c_str(), &disk) == 0 &&
           static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize >= kRoomOfAFullDisk;
}

int SqliteBackend::authorize(void* self, int action, const char* first, const char* second,
                             const char* /*database*/, const char* /*trigger*/) {
    return static_cast<SqliteBackend*>(self)->authorize(action, first, second);
}

int SqliteBackend::refuse(std::string_view sqlState, std::string reason) {
    if (refusal_.empty()) {
        refusalState_ = std::string(sqlState);
        refusal_ = std::move(reason);
    }
    return SQLITE_DENY;
}

int SqliteBackend::authorize(int action, const char* first, const char* second) {
    switch (action) {
        case SQLITE_ATTACH:
        case SQLITE_DETACH:
            return refuse("42000", fmt::format("{} is refused: a session works on its own data "
                                               "source only",
                                               action == SQLITE_ATTACH ? "ATTACH" : "DETACH"));
        case SQLITE_PRAGMA:
            // A reading PRAGMA with an argument names a table or an index; user_version,
            // data_version and page_size with one would write (or fail).
            if (isReadingPragma(orEmpty(first)) &&
                !(second != nullptr &&
                  (base::equalsIgnoringAsciiCase(orEmpty(first), "user_version") ||
                   base::equalsIgnoringAsciiCase(orEmpty(first), "data_version") ||
                   base::equalsIgnoringAsciiCase(orEmpty(first), "page_size")))) {
                return SQLITE_OK;
            }
            return refuse("42000", fmt::format("PRAGMA {}{} is refused: a session may only read "
                                               "the schema with table_info, index_list, "
                                               "foreign_key_list and the like",
                                               orEmpty(first), second != nullptr ? " = ..." : ""));
        case SQLITE_FUNCTION:
            if (base::equalsIgnoringAsciiCase(orEmpty(second), "load_extension")) {
                return refuse("42000",
                              "the function load_extension is refused: a session cannot load "
                              "code into the gateway");
            }
            if (base::equalsIgnoringAsciiCase(orEmpty(second), "fts3_tokenizer")) {
                return refuse("42000",
                              "the function fts3_tokenizer is refused: it hands out and takes "
                              "addresses of code inside the gateway");
            }
            return SQLITE_OK;
        default:
            break;
    }
    if (readOnly_) {
        // The schema table's rows change with the statements that change the schema, which
        // have action codes of their own; SQLite also reports reads of its table-valued
        // PRAGMAs as updates of it.
        if ((action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE) &&
            isSchemaTable(orEmpty(first))) {
            return SQLITE_OK;
        }
        if (const char* write = writeName(action)) {
            return refuse("25006", fmt::format("the session is read-only: {} refused (send "
                                               "$readw to make the session read-write)",
                                               write));
        }
    }
    return SQLITE_OK;
}

int SqliteBackend::waitForLock(void* self, int attempts) {
    auto& backend = *static_cast<SqliteBackend*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (attempts == 0) {
        backend.busySince_ = now;
    }
    const auto left = backend.busyTimeout_ - (now - backend.busySince_);
    if (backend.noWait_ || left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    // Even steps: the library's own handler sleeps longer and longer, up to 100 ms at a time,
    // so that under many writers one that has waited long loses the lock again and again to
    // those that came after it, until its time-out runs out.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kLockRetry, left));
    return 1;
}

DatabaseError SqliteBackend::failure(int rc) {
    if (!refusal_.empty()) {
        return DatabaseError::of(refusalState_, refusal_);
    }
    const int primary = rc & 0xff;
    if (primary == SQLITE_NOMEM && std::exchange(budget_.refusedForCancel, false)) {
        return DatabaseError::of("57014", "the statement was cancelled");
    }
    if (primary == SQLITE_NOMEM && std::exchange(budget_.refusedForMemory, false)) {
        return DatabaseError::of("53200",
                                 fmt::format("the statement needs more than {} MiB of memory "
                                             "(max_statement_memory_bytes)",
                                             budget_.limit >> 20));
    }
    if (std::exchange(stackRefused, false) && primary == SQLITE_NOMEM) {
        return DatabaseError::of(
            "54001", fmt::format("the statement nests too deeply: it needs more than the "
                                 "session's stack of {} MiB, which max_statement_bytes sizes",
                                 base::StackThread::stackBytes() >> 20));
    }
    const std::string_view message = sqlite3_errmsg(db_);
    if (primary == SQLITE_FULL && atMaxSize()) {
        return DatabaseError::of(
            "53100", fmt::format("the data source is full: it may hold at most {} bytes "
                                 "(max_source_bytes)",
                                 maxSourceBytes_));
    }
    for (const LimitMessage& limit : kLimitMessages) {
        if (message.substr(0, limit.start.size()) == limit.start) {
            return DatabaseError::of(
                "54001",
                limit.setting.empty()
                    ? fmt::format("[SQLite]{} (SQLite's parser nests at most about "
                                  "100 levels deep)",
                                  message)
                    : fmt::format("[SQLite]{} (the gateway's {})", message, limit.setting));
        }
    }
    if (primary == SQLITE_TOOBIG) {
        return DatabaseError::of("22001", fmt::format("[SQLite]{} ({}): the gateway's limit is {} "
                                                      "bytes (max_value_bytes)",
                                                      message, primary, maxValueBytes_));
    }
    return DatabaseError::of(primary == SQLITE_INTERRUPT ? "HY008" : "HY000",
                             fmt::format("[SQLite]{} ({})", message, primary));
}

sqlite3_stmt* SqliteBackend::prepareOnce(std::string_view sql, bool keep, std::size_t parameters) {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                      keep ? SQLITE_PREPARE_PERSISTENT : 0, &statement, &tail);
    if (rc != SQLITE_OK) {
        const DatabaseError error = failure(rc);
        sqlite3_finalize(statement);
        throw error;
    }
    if (statement == nullptr) {
        throw DatabaseError::of("42000",
                                "the statement is empty: it holds only blanks and "
                                "comments");
    }
    // Whatever follows the statement must be blanks, comments and ";": one request runs one
    // statement.
    const char* end = sql.data() + sql.size();
    while (keep && tail != nullptr && tail < end) {
        sqlite3_stmt* further = nullptr;
        const char* next = nullptr;
        const int more =
            sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &further, &next);
        sqlite3_finalize(further);
        if (more != SQLITE_OK || further != nullptr) {
            sqlite3_finalize(statement);
            refusal_.clear();
            throw DatabaseError::of("HY000", "only one SQL statement is allowed in a request");
        }
        if (next == tail) {
            break;
        }
        tail = next;
    }
    if (keep && static_cast<std::size_t>(sqlite3_bind_parameter_count(statement)) != parameters) {
        sqlite3_finalize(statement);
        throw DatabaseError::of("07002",
                                "the statement has parameters, which a request cannot "
                                "give values to");
    }
    return statement;
}

sqlite3_stmt* SqliteBackend::prepare(std::string_view sql) {
    if (shape_.read(sql)) {
        const SelectShape& shape = shape_;
        sqlite3_stmt* statement = cached(shape.text);
        if (statement == nullptr) {
            try {
                statement = prepareOnce(shape.text, true, shape.values.size());
                remember(shape.text, statement);
            } catch (const DatabaseError&) {
                // The client's own text is prepared below, and answers with the library's
                // words on it rather than on the shape.
                refusal_.clear();
            }
        }
        if (statement != nullptr) {
            bindValues(statement, shape);
            return statement;
        }
    }
    if (sqlite3_stmt* statement = cached(sql)) {
        return statement;
    }
    sqlite3_stmt* statement = prepareOnce(sql, true);
    remember(sql, statement);
    return statement;
}

sqlite3_stmt* SqliteBackend::cached(std::string_view sql) {
    for (auto entry = cache_.begin(); entry != cache_.end(); ++entry) {
        if (entry->sql == sql) {
            cache_.splice(cache_.begin(), cache_, entry);
            return cache_.front().statement;
        }
    }
    return nullptr;
}

void SqliteBackend::remember(std::string_view sql, sqlite3_stmt* statement) {
    if (cache_.size() >= kCachedStatements) {
        result_.namesOf_ = nullptr;
        sqlite3_finalize(cache_.back().statement);
        cache_.pop_back();
    }
    cache_.push_front({std::string(sql), statement});
}

void SqliteBackend::bindValues(sqlite3_stmt* statement, const SelectShape& shape) {
    for (std::size_t i = 0; i < shape.values.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        const SelectShape::Value& value = shape.values[i];
        const int rc =
            std::holds_alternative<std::int64_t>(value)
                ? sqlite3_bind_int64(statement, index, std::get<std::int64_t>(value))
                : sqlite3_bind_text64(statement, index, std::get<std::string>(value).data(),
                                      std::get<std::string>(value).size(), SQLITE_TRANSIENT,
                                      SQLITE_UTF8);
        if (rc != SQLITE_OK) {
            throw failure(rc);
        }
    }
}

void SqliteBackend::clearCache() noexcept {
    result_.namesOf_ = nullptr;
    for (const Cached& cached : cache_) {
        sqlite3_finalize(cached.statement);
    }
    cache_.clear();
}

void SqliteBackend::runOwn(sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        const DatabaseError error = failure(rc);
        sqlite3_reset(statement);
        throw error;
    }
    sqlite3_reset(statement);
}

void SqliteBackend::keepTransactionOpen() {
    if (sqlite3_get_autocommit(db_) != 0) {
        runOwn(begin_);
    }
}

BackendResult& SqliteBackend::run(std::string_view sql) {
    result_.close();
    refusal_.clear();
    stackRefused = false;
    if (sql.size() > maxStatementBytes_) {
        // The request line was not longer, but its conversion to UTF-8 grew it.
        throw DatabaseError::of("54000", fmt::format("the statement is {} bytes in UTF-8, more "
                                                     "than max_statement_bytes ({})",
                                                     sql.size(), maxStatementBytes_));
    }
    if (RequestLine::startsWithWord(sql, "vacuum")) {
        // Inside the session's transaction VACUUM cannot run, and VACUUM INTO would copy the
        // whole database to a file of the client's choosing.
        throw DatabaseError::of("42000",
                                "VACUUM is refused: VACUUM INTO would copy the "
                                "database out of its data source");
    }
    keepTransactionOpen();
    beginBudget();
    try {
        sqlite3_stmt* statement = prepare(sql);
        if (readOnly_ && sqlite3_stmt_readonly(statement) == 0) {
            // The authorizer has refused every write it knows of; this is the library's own
            // word on the statement as a whole.
            throw DatabaseError::of("25006",
                                    "the session is read-only: the statement would write "
                                    "(send $readw to make the session read-write)");
        }
        result_.start(statement);
    } catch (...) {
        endBudget();
        throw;
    }
    return result_;
}

BackendResult& SqliteBackend::listTables(std::string_view pattern) {
    result_.close();
    refusal_.clear();
    keepTransactionOpen();
    sqlite3_reset(tables_);
    sqlite3_bind_text(tables_, 1, pattern.data(), static_cast<int>(pattern.size()),
                      SQLITE_TRANSIENT);
    result_.start(tables_);
    return result_;
}

void SqliteBackend::commit() {
    result_.close();
    refusal_.clear();
    if (sqlite3_get_autocommit(db_) == 0) {
        runOwn(commit_);
    }
    keepTransactionOpen();
}

void SqliteBackend::rollback() {
    result_.close();
    refusal_.clear();
    if (sqlite3_get_autocommit(db_) == 0) {
        runOwn(rollback_);
    }
    keepTransactionOpen();
}

TransactionState SqliteBackend::transactionState() {
    // Over every schema of the connection, its temporary one included.
    switch (sqlite3_txn_state(db_, nullptr)) {
        case SQLITE_TXN_NONE:
            return TransactionState::None;
        case SQLITE_TXN_READ:
            return TransactionState::Reads;
        default:
            return TransactionState::Writes;
    }
}

void SqliteBackend::setReadOnly(bool readOnly) {
    result_.close();
    // A statement is authorized when it is prepared: those kept were prepared for the other
    // mode.
    clearCache();
    readOnly_ = readOnly;
}

void SqliteBackend::cancel() noexcept {
    budget_.cancelled = true;
    sqlite3_interrupt(db_);
}

void SqliteBackend::beginBudget() noexcept {
    budget_.used = 0;
    budget_.refusedForCancel = false;
    budget_.refusedForMemory = false;
    budget_.cancelled = false;
    activeBudget = &budget_;
}

void SqliteBackend::endBudget() noexcept {
    if (activeBudget == &budget_) {
        activeBudget = nullptr;
    }
}

void SqliteBackend::Result::start(sqlite3_stmt* statement) {
    statement_ = statement;
    pendingRow_ = false;
    done_ = false;
    changed_ = -1;
    sqlite3* db = owner_.db_;
    const sqlite3_int64 changedBefore = sqlite3_total_changes64(db);
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
        pendingRow_ = true;
    } else if (rc == SQLITE_DONE) {
        done_ = true;
        // sqlite3_changes keeps the count of the last write that changed something, so it
        // only tells about this statement when the total moved.
        changed_ = sqlite3_total_changes64(db) != changedBefore ? sqlite3_changes64(db) : 0;
    } else {
        const DatabaseError error = owner_.failure(rc);
        names_.clear();
        namesOf_ = nullptr;
        close();
        throw error;
    }
    // The step has prepared the statement again if its schema changed (a table's columns
    // added by this session or another): its columns are known only now.
    const int columns = sqlite3_column_count(statement);
    hasRows_ = columns > 0;
    const int prepared = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 0);
    if (statement != namesOf_ || prepared != namesPrepared_) {
        // Into the names of the statement before, whose memory a long name then reuses.
        names_.resize(static_cast<std::size_t>(columns));
        for (int column = 0; column < columns; ++column) {
            names_[static_cast<std::size_t>(column)].assign(
                orEmpty(sqlite3_column_name(statement, column)));
        }
        namesOf_ = statement;
        namesPrepared_ = prepared;
    }
    if (!hasRows_) {
        // Nothing to stream: the transaction is settled now (COMMIT in SQL, for instance).
        close();
    }
}

bool SqliteBackend::Result::next() {
    if (pendingRow_) {
        pendingRow_ = false;
        return true;
    }
    if (done_ || statement_ == nullptr) {
        return false;
    }
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        done_ = true;
        return false;
    }
    throw owner_.failure(rc);
}

ValueType SqliteBackend::Result::value(std::size_t column, ValueSink& out) {
    const int index = static_cast<int>(column);
    switch (sqlite3_column_type(statement_, index)) {
        case SQLITE_INTEGER: {
            std::array<char, 24> digits{};
            const auto end = std::to_chars(digits.data(), digits.data() + digits.size(),
                                           sqlite3_column_int64(statement_, index))
                                 .ptr;
            out.append(
                std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
            return ValueType::Integer;
        }
        case SQLITE_FLOAT: {
            // SQLite's own rendering of a real (15 significant digits, always with a ".0" or
            // an exponent), as its text conversion and its ODBC driver show it.
            std::array<char, RealText::kCapacity> text{};
            out.append(RealText::format(sqlite3_column_double(statement_, index), text));
            return ValueType::Real;
        }
        case SQLITE_TEXT: {
            // The text stays in the library's memory; the answer reads it from there.
            const auto* text =
                reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, index));
            if (size > owner_.maxValueBytes_) {
                throw valueTooLong(owner_.maxValueBytes_);
            }
            out.append(std::string_view(orEmpty(text), size));
            return ValueType::Text;
        }
        case SQLITE_BLOB: {
            const auto* bytes =
                static_cast<const unsigned char*>(sqlite3_column_blob(statement_, index));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, index));
            if (size > owner_.maxValueBytes_) {
                throw valueTooLong(owner_.maxValueBytes_);
            }
            constexpr std::string_view kHex = "0123456789ABCDEF";
            // The hex digits go out a piece at a time, so that no copy of the blob is made.
            std::array<char, 8192> piece{};
            out.append("X'");
            for (std::size_t at = 0; at < size;) {
                std::size_t used = 0;
                for (; at < size && used + 2 <= piece.size(); ++at) {
                    piece[used++] = kHex[bytes[at] >> 4];
                    piece[used++] = kHex[bytes[at] & 0xf];
                }
                out.append(std::string_view(piece.data(), used));
            }
            out.append("'");
            return ValueType::Blob;
        }
        default:
            return ValueType::Null;
    }
}

void SqliteBackend::Result::close() {
    owner_.endBudget();
    if (statement_ == nullptr) {
        return;
    }
    sqlite3_reset(statement_);
    if (statement_ == owner_.tables_) {
        sqlite3_clear_bindings(statement_);
    }
    statement_ = nullptr;
    try {
        owner_.keepTransactionOpen();
    } catch (const DatabaseError&) {
        // The next statement tries again, and fails rather than run outside a transaction.
    }
}

}  // namespace gateway
