#pragma once

#include <string>
#include <string_view>

#include "gateway/odbc_handle.h"

namespace gateway {

enum class AccessMode { ReadWrite, ReadOnly };

// OdbcConnection is one open database connection of a session, with its own environment
// handle. Everything the session runs is one transaction until commit() or rollback(), which
// start the next one at once. The destructor rolls back what is not committed and disconnects.
// Used by the session's thread only.
//
// Most drivers get autocommit switched off and end transactions with SQLEndTran. SQLite's
// driver, with autocommit off, reads a whole result into memory before the first row (it
// ignores StepAPI then), so for SQLite autocommit stays on and the connection runs BEGIN,
// COMMIT and ROLLBACK itself.
class OdbcConnection {
public:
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

    void commit();
    void rollback();
    // After a statement of the client's that failed or that ended the transaction itself
    // (COMMIT, END, ROLLBACK in SQL): makes sure that a transaction is open again, so that
    // the next statement does not run outside one.
    void keepTransactionOpen() noexcept;

    // Sets the access mode and makes sure it holds: the ODBC attribute is set and read back;
    // SQLite's driver accepts and ignores it, so there the database's own query_only switch
    // does the work. Throws OdbcError, or std::runtime_error when the data source cannot be
    // made read-only; the mode then stays as it was.
    void setAccessMode(AccessMode mode);
    AccessMode accessMode() const { return mode_; }
    // Throws OdbcError (SQLSTATE 25006) for a statement of the client's that would undo the
    // read-only mode from inside the session: on SQLite, where the mode is the query_only
    // switch, any statement that names it. An SQL name cannot hide those letters (quotes only
    // double themselves, and there are no escapes), so the check on the text is complete.
    void checkStatement(std::string_view sql) const;

    const std::string& dbmsName() const { return dbmsName_; }
    const std::string& dbmsVersion() const { return dbmsVersion_; }
    bool isSqlite() const { return dbmsName_ == "SQLite"; }
    SQLHDBC handle() const { return dbc_.get(); }

private:
    OdbcConnection();
    void afterConnect();
    std::string info(SQLUSMALLINT item) const;
    void runDirect(const std::string& sql);
    bool ownTransactions() const { return isSqlite(); }

    OdbcHandle env_;
    OdbcHandle dbc_;
    bool connected_ = false;
    AccessMode mode_ = AccessMode::ReadWrite;
    std::string dbmsName_;
    std::string dbmsVersion_;
};

}  // namespace gateway
