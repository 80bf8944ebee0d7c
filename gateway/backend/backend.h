#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/wire/value_sink.h"

namespace gateway {

// DatabaseError is a failure of the database or of the gateway's rules for it. what() is
// the text a client is shown, "[SQLSTATE] message" (several records joined by "; "); the
// SQLSTATE and the database's own code of the first record travel beside it.
class DatabaseError : public std::runtime_error {
public:
    // text is the whole text shown, already holding its records.
    DatabaseError(std::string sqlState, const std::string& text, long nativeCode = 0)
        : std::runtime_error(text), sqlState_(std::move(sqlState)), nativeCode_(nativeCode) {}
    // "[sqlState] message".
    static DatabaseError of(std::string_view sqlState, std::string_view message) {
        std::string text = "[";
        text.append(sqlState).append("] ").append(message);
        return DatabaseError(std::string(sqlState), text);
    }
    // The SQLSTATE of the first record.
    const std::string& sqlState() const { return sqlState_; }
    // The database's own code of the first record; 0 when it has none.
    long nativeCode() const { return nativeCode_; }

private:
    std::string sqlState_;
    long nativeCode_;
};

// What the open transaction of a connection holds, as the database tells it: nothing yet,
// reads only (a snapshot that keeps old row versions, or SQLite's WAL, from being freed), or
// writes (changes that a rollback loses).
enum class TransactionState { None, Reads, Writes };

// One result of a connection: the rows of a query, or the outcome of a statement without
// rows. Owned by its connection and valid until the connection runs the next statement or
// closes the result. Used by the session's thread only; failures throw DatabaseError.
class BackendResult {
public:
    virtual ~BackendResult() = default;

    // True when the statement answers rows (even none); false for a statement without a
    // result set, whose outcome is changedRows().
    virtual bool hasRows() const = 0;
    virtual const std::vector<std::string>& columnNames() const = 0;
    // Moves to the next row; false after the last one.
    virtual bool next() = 0;
    // Column (0-based) of the current row as the wire shows it, handed to out in pieces:
    // integers and reals in decimal, text as stored, blobs as X'HEX'. The type tells NULL (no
    // piece) from the rest. A value longer than the connection's max_value_bytes throws
    // DatabaseError before its first piece, naming the setting. Each column once, in order.
    virtual ValueType value(std::size_t column, ValueSink& out) = 0;
    // Rows the statement changed, or -1 when the database does not tell.
    virtual std::int64_t changedRows() const = 0;
    // Ends the result early (the rows not fetched are dropped) or after its last row; the
    // connection settles its transaction state then. Idempotent.
    virtual void close() = 0;
};

// BackendConnection is one open database connection of a session. Everything a session runs
// is one transaction until commit() or rollback(), which begin the next one at once; the
// destructor rolls back what is not committed. Every method but cancel() belongs to the
// session's thread.
class BackendConnection {
public:
    virtual ~BackendConnection() = default;

    // Runs one statement of the client's; the result before it is closed first.
    virtual BackendResult& run(std::string_view sql) = 0;
    // The tables and views whose name matches pattern (% and _ as in LIKE), as rows of
    // TABLE_NAME and TABLE_TYPE ("TABLE" or "VIEW").
    virtual BackendResult& listTables(std::string_view pattern) = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // What the open transaction holds, from the database's own state; Writes where the
    // database cannot tell, so that nothing is taken for harmless that may not be.
    virtual TransactionState transactionState() = 0;
    // Read-only refuses every write until setReadOnly(false); a failure leaves the mode as
    // it was.
    virtual void setReadOnly(bool readOnly) = 0;
    virtual bool readOnly() const = 0;
    // Stops the statement that runs now, from any thread, while the connection lives; the
    // statement then fails. Without a running statement: nothing happens.
    virtual void cancel() noexcept = 0;
    virtual const std::string& dbmsName() const = 0;
    virtual const std::string& dbmsVersion() const = 0;
};

// The error of a value longer than maxValueBytes, naming the setting.
inline DatabaseError valueTooLong(std::size_t maxValueBytes) {
    return DatabaseError::of("22001",
                             "a value of the result is longer than the gateway's limit "
                             "of " +
                                 std::to_string(maxValueBytes) + " bytes (max_value_bytes)");
}

}  // namespace gateway
