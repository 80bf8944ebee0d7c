#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/backend/odbc/odbc_handle.h"
#include "gateway/wire/request_line.h"

namespace gateway {

class OdbcError;

enum class AccessMode { ReadWrite, ReadOnly };

// OdbcConnection is one open database connection of a session, with its own environment
// handle. Everything the session runs is one transaction until commit() or rollback(), which
// start the next one at once. The destructor rolls back what is not committed and disconnects.
// Used by the session's thread only, but for cancel().
//
// A connection that the database or the network ended (SQLSTATE class 08, PostgreSQL's
// 57P01 and its kin, or the driver's own "connection dead") is remembered as lost: its
// transaction is gone, so every later call fails with SQLSTATE 08003 and the first reason
// instead of carrying on, and there is no reconnection behind the user's back.
//
// Statements borrow one statement handle of the connection in turn (OdbcStatement), so that a
// session does not allocate a handle per statement.
//
// Most drivers get autocommit switched off and end transactions with SQLEndTran. SQLite's
// driver, with autocommit off, reads a whole result into memory before the first row (it
// ignores StepAPI then), so for SQLite autocommit stays on and the connection runs BEGIN,
// COMMIT and ROLLBACK itself.
class OdbcConnection {
public:
    // Both connect one at a time in the process: drivers are not all safe to connect from two
    // threads at once (PostgreSQL's calls setlocale while it connects). A failure throws
    // OdbcError without the database server's address (host, port, socket), which the client
    // has no need of; the gateway's log gets the driver's whole text.
    //
    // Connects with a whole connection string (SQLDriverConnect, no prompt).
    static OdbcConnection withConnectionString(const std::string& connectionString);
    // Connects to a data source of the ODBC ini files (SQLConnect) with a user and password.
    static OdbcConnection withDsn(const std::string& dsn, const std::string& user,
                                  const std::string& password);

    ~OdbcConnection();
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;
    OdbcConnection(OdbcConnection&& other) noexcept;
    OdbcConnection& operator=(OdbcConnection&&) = delete;

    // Both throw OdbcError when the database refuses or the connection is lost; the
    // transaction is then not reported as ended. commit() also throws (25006) when the
    // transaction was rolled back meanwhile because it had left read-only.
    void commit();
    void rollback();
    // After a statement of the client's that failed or that ended the transaction itself
    // (COMMIT, END, ROLLBACK in SQL): makes sure that a transaction is open again, so that
    // the next statement does not run outside one.
    void keepTransactionOpen() noexcept;
    // Whether the open transaction has changed anything, where the database tells:
    // PostgreSQL gives a transaction an id at its first change (txid_current_if_assigned).
    // nullopt elsewhere (MariaDB shows it only to users with the PROCESS privilege).
    std::optional<bool> transactionHasChanges();

    // Sets the access mode and makes sure it holds. Read-only is offered only where the
    // database itself can be asked whether it holds: PostgreSQL (the session's default access
    // mode, set in a transaction of its own that commits at once, so that no rollback of the
    // client's undoes it), MariaDB (its session setting) and SQLite's driver (the database's
    // query_only switch; the driver ignores the ODBC attribute). Any other data source
    // answers std::runtime_error for read-only, since an ODBC attribute that the client's own
    // SQL can undo is no promise. Throws OdbcError, or std::runtime_error when the data source
    // cannot be made read-only; the mode then stays as it was.
    void setAccessMode(AccessMode mode);
    AccessMode accessMode() const { return mode_; }
    // Throws OdbcError (SQLSTATE 25006) for a statement of the client's that would undo the
    // read-only mode from inside the session before the database could be asked. On SQLite,
    // where the mode is the query_only switch, any statement that names it: an SQL name cannot
    // hide those letters (quotes only double themselves, and there are no escapes), so the
    // check on the text is complete. On PostgreSQL and MariaDB, a text of several statements,
    // which could end the transaction and go on writing before the check after it. On
    // MariaDB, whose DDL and START TRANSACTION commit the open transaction before they run
    // (so the server's own read-only transaction cannot refuse them), only a few kinds of
    // statement are let through (SELECT, SHOW, DESCRIBE, EXPLAIN, WITH, VALUES, HELP, COMMIT,
    // ROLLBACK), and neither executable comments nor SELECT ... INTO OUTFILE / DUMPFILE.
    // Also throws (25006, nothing run) when the transaction was rolled back since the last
    // statement because the end of its result found the session read-write.
    void checkStatement(std::string_view sql);
    // After a statement of a read-only session on PostgreSQL or MariaDB: asks the database
    // whether the session is read-only still (PostgreSQL: transaction_read_only and
    // default_transaction_read_only; MariaDB: the session's tx_read_only, the one the server
    // tells). When not, the transaction is rolled back, the mode put back, and OdbcError
    // (25006) says what the server reported. Where the mode cannot be put back, the
    // connection is lost from then on. Nothing happens in any other case.
    void verifyReadOnly();
    // How the database reads comments, for RequestLine.
    RequestLine::Dialect dialect() const;

    // True once the connection has been found lost.
    bool lost() const { return shared_->lost.load(); }
    // Throws OdbcError (SQLSTATE 08003) naming the first reason when the connection is lost.
    void checkUsable() const;
    // Stops the statement that runs now on this connection (SQLCancel), from any thread, for
    // as long as the connection lives. Without a running statement: nothing happens.
    void cancel() const noexcept;

    const std::string& dbmsName() const { return dbmsName_; }
    const std::string& dbmsVersion() const { return dbmsVersion_; }
    bool isSqlite() const { return dbmsName_ == "SQLite"; }
    bool isPostgres() const { return dbmsName_ == "PostgreSQL"; }
    bool isMariadb() const { return dbmsName_ == "MariaDB" || dbmsName_ == "MySQL"; }
    SQLHDBC handle() const { return dbc_.get(); }

private:
    friend class OdbcStatement;

    // What statements share with their connection, kept at one address when the connection
    // moves.
    struct Shared {
        std::mutex mutex;
        // The handle of the statement that runs now, for cancel(); guarded by mutex.
        SQLHSTMT running = SQL_NULL_HANDLE;
        // A closed statement handle ready for the next statement; guarded by mutex.
        OdbcHandle spare;
        std::atomic<bool> lost = false;
        // Written once, before lost is set.
        std::string lostReason;
    };

    OdbcConnection();
    void afterConnect();
    std::string info(SQLUSMALLINT item) const;
    // Runs a statement of the gateway's own; with wantValue, returns the first column of its
    // first row.
    std::string runDirect(const std::string& sql, bool wantValue = false);
    bool ownTransactions() const { return isSqlite(); }
    // Commits or rolls back (SQL_COMMIT, SQL_ROLLBACK) and begins the next transaction.
    void endTransaction(SQLSMALLINT outcome);
    // Where the connection runs BEGIN itself: begins a transaction and answers true when none
    // was open, false when one is (or the connection fails).
    bool beganTransaction();
    // Throws the OdbcError of a failed call on the connection handle.
    void check(SQLRETURN rc, const std::string& step) const;
    // Sets the session-wide access mode with PostgreSQL's own statements, for the transaction
    // that is open and the ones after it, and reads it back.
    void applyPostgresMode(AccessMode mode);
    // The same with MariaDB's session setting, which holds from the next transaction on.
    void applyMariadbMode(AccessMode mode);
    // The session's default access mode on MariaDB: true for read-only.
    bool mariadbReadOnly();
    // True when the open transaction and the session's default both have mode.
    bool postgresModeHolds(AccessMode mode);
    // The open transaction's and the session's default access mode on PostgreSQL, as
    // PostgreSQL shows them ("on on" for read-only).
    std::string postgresModes();
    // After a transaction ended or a statement failed: the mode is applied again where it no
    // longer holds (for read-only, as regainReadOnly() does).
    void restoreMode();
    // For a read-only session on PostgreSQL or MariaDB: empty while the database says that the
    // session is read-only. Otherwise rolls back, puts the mode back and returns what the
    // database reported; marks the connection lost (and throws OdbcError) when the mode cannot
    // be put back.
    std::string regainReadOnly();
    // Marks the connection lost for reason; the error to throw says so.
    OdbcError loseConnection(const std::string& step, const std::string& reason) const;

    // A statement handle for a statement of this connection: the spare one, else a new one.
    OdbcHandle borrowStatement() const;
    // Takes back a handle from borrowStatement(), closed for its next use, or frees it.
    void returnStatement(OdbcHandle handle) const noexcept;
    void setRunning(SQLHSTMT statement) const;
    // Looks at a failure: when it says that the connection is gone, the connection is lost
    // from now on and the error gains a record saying so. Returns the error to throw.
    OdbcError noteFailure(OdbcError error) const;

    OdbcHandle env_;
    OdbcHandle dbc_;
    std::unique_ptr<Shared> shared_ = std::make_unique<Shared>();
    bool connected_ = false;
    AccessMode mode_ = AccessMode::ReadWrite;
    // Set once the client has changed the mode: from then on it is restored after every end
    // of a transaction where the database keeps it as a transactional session setting.
    bool modeChanged_ = false;
    // What the database reported when a read-only session was found read-write at a moment
    // that had no answer to give it (the end of a result): the next statement or commit
    // answers it.
    std::string unreported_;
    std::string dbmsName_;
    std::string dbmsVersion_;
};

}  // namespace gateway
