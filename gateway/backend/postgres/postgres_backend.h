#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/backend/backend.h"
#include "gateway/backend/postgres/postgres_handles.h"

namespace gateway {

struct GatewayConfig;

// PostgresBackend is a BackendConnection on a PostgreSQL server (or anything that speaks its
// protocol) through libpq. The connection string is libpq's own, host lists and
// target_session_attrs included, so that libpq finds the current primary when a session
// connects.
//
// Every statement goes out in one pipeline with the gateway's own: BEGIN when no transaction
// is open, a savepoint that a failure of the statement rolls back to (so that the work before
// it stays, as on the other backends), and for a read-only session the question whether the
// server holds the session read-only still. Rows stream one at a time (single-row mode), never
// the whole answer at once. After every statement the transaction's state is libpq's
// PQtransactionStatus, that is the server's own word.
//
// Read-only is the server's default_transaction_read_only for the session, set outside any
// transaction and asked back after every statement; a statement that leaves it has its
// transaction rolled back and the mode put back.
//
// A connection that the server or the network ended is lost: its transaction is gone, every
// later call answers SQLSTATE 08003 with the first reason, and nothing reconnects behind the
// user's back (the client's next connect goes to whichever server libpq finds).
//
// Used by the session's thread only, but for cancel(), which any thread may call.
class PostgresBackend final : public BackendConnection {
public:
    // The login the client gave, passed to libpq as its user and password; without it the
    // connection string carries the source's own login.
    struct Login {
        std::string user;
        std::string password;
    };

    // Connects with conninfo (a libpq connection string or URI) and login, with the settings
    // of config (statement_timeout_s also becomes the server's statement_timeout, a little
    // later than the gateway's own, max_value_bytes). Throws DatabaseError without the
    // server's address; the gateway's log gets libpq's whole text.
    PostgresBackend(const std::string& conninfo, const std::optional<Login>& login,
                    const GatewayConfig& config);
    ~PostgresBackend() override;
    PostgresBackend(const PostgresBackend&) = delete;
    PostgresBackend& operator=(const PostgresBackend&) = delete;
    PostgresBackend(PostgresBackend&&) = delete;
    PostgresBackend& operator=(PostgresBackend&&) = delete;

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

private:
    class Result final : public BackendResult {
    public:
        explicit Result(PostgresBackend& owner) : owner_(owner) {}
        bool hasRows() const override { return hasRows_; }
        const std::vector<std::string>& columnNames() const override { return names_; }
        bool next() override;
        ValueType value(std::size_t column, ValueSink& out) override;
        std::int64_t changedRows() const override { return changed_; }
        void close() override;

    private:
        friend class PostgresBackend;
        // Takes the first result of the statement: its first row, the end of its rows, its
        // outcome, or its failure (thrown). A read-only session found read-write throws too.
        void start();
        // After a failed result: the pipeline read to its end, the failure recovered from, and
        // thrown.
        [[noreturn]] void fail(const PGresult* result);
        // Reads what follows the statement's last result up to the end of its pipeline and
        // settles the savepoint; returns what the server reported when a read-only session is
        // read-only no more (its transaction is rolled back and the mode put back by then).
        std::string finish();

        PostgresBackend& owner_;
        // The statement's pipeline has not been read to its end.
        bool open_ = false;
        bool hasRows_ = false;
        // The statement's rows have all been read.
        bool rowsDone_ = false;
        // The current row (single-row mode: one row a result), and whether next() has yet to
        // hand it out.
        PgResultHandle row_;
        bool pendingRow_ = false;
        std::vector<std::string> names_;
        // How each column's text is shown (PostgreSQL type oids of the row description).
        std::vector<unsigned> types_;
        std::int64_t changed_ = -1;
        // The command tag of the statement's outcome ("INSERT 0 1", "ROLLBACK", ...).
        std::string tag_;
    };

    // Sends the gateway's own statements before a client's statement (BEGIN or the release
    // of the last savepoint, a new savepoint), the statement itself (with parameter $1, when
    // given), the read-only question and the end of the pipeline; reads the own statements'
    // results, so that the client's statement is next to read. Throws DatabaseError.
    void sendStatement(std::string_view sql, const std::string* parameter);
    // Runs a pipeline of the gateway's own statements and reads it to its end; the results,
    // one a statement. Throws DatabaseError with the first failure.
    std::vector<PgResultHandle> runOwn(const std::vector<std::string_view>& statements);
    // The first value of the first row of one of the gateway's own queries.
    std::string ownValue(const char* sql);
    // Reads and drops every result up to the end of the pipeline.
    void drainPipeline() noexcept;
    // After a client's statement failed (its pipeline read to its end): back to the
    // savepoint, or the whole transaction rolled back where that is gone, and for a read-only
    // session the mode asked again. Never throws; a connection that went away is lost.
    void recoverFromFailure() noexcept;
    // Commits or rolls back the open transaction (statement), and for a read-only session
    // asks the mode after it.
    void endTransaction(const char* statement);
    // "on on" from the answer to the read-only question, or empty when it gave none.
    static std::string modesOf(const PGresult* result);
    // Empty when modes say read-only, else what the server reported, for a client.
    static std::string reportOf(const std::string& modes);
    // With a report that the session is read-only no more: its transaction is rolled back and
    // the mode put back (the connection given up, and DatabaseError thrown, when that fails);
    // returns reported.
    std::string regainReadOnly(const std::string& reported);
    // Sets the session's default access mode outside any transaction and asks it back.
    void applyMode(bool readOnly);

    // The failure of result (or of the connection when result is null) as a client is shown
    // it; when the connection has gone, it is lost from now on and the error says so.
    DatabaseError failure(const PGresult* result, std::string_view step);
    // Throws DatabaseError (08003) naming the first reason when the connection is lost.
    void checkUsable() const;
    void setRunning(bool running) noexcept;

    PgConnHandle conn_;
    std::string dbmsName_ = "PostgreSQL";
    std::string dbmsVersion_;
    std::size_t maxValueBytes_;
    bool readOnly_ = false;
    // Set while the gateway's savepoint exists in the open transaction: the next statement
    // releases it before it makes its own.
    bool savepointHeld_ = false;
    // The pipeline of the running statement carries the read-only question after it.
    bool askedReadOnly_ = false;
    bool lost_ = false;
    std::string lostReason_;
    // What the server reported when a read-only session was found read-write at the end of
    // a result, which had no answer left to give it: the next statement or commit answers it.
    std::string unreported_;

    // cancel() from other threads; guarded by cancelMutex_.
    std::mutex cancelMutex_;
    PgCancelHandle cancelHandle_;
    bool running_ = false;

    Result result_{*this};
};

}  // namespace gateway
