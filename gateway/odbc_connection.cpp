/*
 * Opens an ODBC connection and does its work in explicitly ended transactions. Both factories
 * connect, set connected_ and call afterConnect(), which sends BEGIN itself where
 * ownTransactions() holds and otherwise switches autocommit off. commit() and rollback() end the
 * current transaction and, in the first case, begin the next one at once. connected_ tells the
 * destructor whether there is something to roll back and disconnect. setAccessMode() records the
 * mode that checkStatement() later consults.
 */
#include "gateway/odbc_connection.h"

#include <fmt/format.h>
#include <sqlext.h>

#include <exception>
#include <stdexcept>
#include <utility>

#include "gateway/odbc_error.h"

namespace gateway {

namespace {

// ASCII letters compared without case, whatever the locale: SQL names here are ASCII.
bool containsIgnoringCase(std::string_view text, std::string_view lowerCase) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    // Adding to at, rather than subtracting the sizes, keeps the unsigned arithmetic from wrapping
    // when text is the shorter one. Only text is folded, so the pattern must already be lower
    // case.
    for (std::size_t at = 0; at + lowerCase.size() <= text.size(); ++at) {
        std::size_t matched = 0;
        while (matched < lowerCase.size() && lower(text[at + matched]) == lowerCase[matched]) {
            ++matched;
        }
        if (matched == lowerCase.size()) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The order is fixed by ODBC: the version has to be set on the environment before a connection
// handle can be allocated from it.
OdbcConnection::OdbcConnection() : env_(SQL_HANDLE_ENV, SQL_NULL_HANDLE) {
    env_.check(SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION,
                             reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
               "selecting ODBC 3 behaviour");
    dbc_ = OdbcHandle(SQL_HANDLE_DBC, env_.get());
}

OdbcConnection OdbcConnection::withConnectionString(const std::string& connectionString) {
    OdbcConnection connection;
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    // The ODBC call takes a pointer to non-const characters, hence the copy. SQL_DRIVER_NOPROMPT
    // makes an incomplete string fail instead of opening a dialog, and the completed string in out
    // is not used.
    std::string copy = connectionString;
    connection.dbc_.check(
        SQLDriverConnect(connection.dbc_.get(), nullptr, reinterpret_cast<SQLCHAR*>(copy.data()),
                         static_cast<SQLSMALLINT>(copy.size()), out, sizeof out, &outLength,
                         SQL_DRIVER_NOPROMPT),
        "connecting");
    // Set before afterConnect(), so that if that throws, the destructor of this local object still
    // disconnects.
    connection.connected_ = true;
    connection.afterConnect();
    return connection;
}

// The text given to check() names the data source but neither the user nor the password.
OdbcConnection OdbcConnection::withDsn(const std::string& dsn, const std::string& user,
                                       const std::string& password) {
    OdbcConnection connection;
    std::string dsnCopy = dsn;
    std::string userCopy = user;
    std::string passwordCopy = password;
    connection.dbc_.check(
        SQLConnect(connection.dbc_.get(), reinterpret_cast<SQLCHAR*>(dsnCopy.data()),
                   static_cast<SQLSMALLINT>(dsnCopy.size()),
                   reinterpret_cast<SQLCHAR*>(userCopy.data()),
                   static_cast<SQLSMALLINT>(userCopy.size()),
                   reinterpret_cast<SQLCHAR*>(passwordCopy.data()),
                   static_cast<SQLSMALLINT>(passwordCopy.size())),
        fmt::format("connecting to data source {}", dsn));
    connection.connected_ = true;
    connection.afterConnect();
    return connection;
}

void OdbcConnection::afterConnect() {
    dbmsName_ = info(SQL_DBMS_NAME);
    dbmsVersion_ = info(SQL_DBMS_VER);
    if (ownTransactions()) {
        runDirect("BEGIN");
        return;
    }
    // With autocommit off the driver starts transactions implicitly, so this branch needs no
    // BEGIN, neither here nor after a commit or rollback.
    dbc_.check(SQLSetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
               "switching autocommit off");
}

// Work that was not committed is undone. The rollback comes first because ODBC refuses to
// disconnect while a transaction is open.
OdbcConnection::~OdbcConnection() {
    if (!connected_) {
        return;
    }
    if (ownTransactions()) {
        try {
            runDirect("ROLLBACK");
        } catch (const std::exception&) {
            // No transaction was open (SQLite rolled back by itself): nothing to undo.
        }
    } else {
        SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
    }
    SQLDisconnect(dbc_.get());
}

// Clearing connected_ in the source makes its destructor return early; otherwise it would try to
// end a connection that now belongs to the new object.
OdbcConnection::OdbcConnection(OdbcConnection&& other) noexcept
    : env_(std::move(other.env_)),
      dbc_(std::move(other.dbc_)),
      connected_(std::exchange(other.connected_, false)),
      mode_(other.mode_),
      dbmsName_(std::move(other.dbmsName_)),
      dbmsVersion_(std::move(other.dbmsVersion_)) {}

std::string OdbcConnection::info(SQLUSMALLINT item) const {
    char value[256] = {};
    SQLSMALLINT length = 0;
    // A value that does not fit is cut to 255 characters and still counts as success; a failed
    // call gives an empty text.
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc_.get(), item, value, sizeof value, &length))) {
        return {};
    }
    return value;
}

void OdbcConnection::commit() {
    if (!ownTransactions()) {
        dbc_.check(SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_COMMIT), "committing");
        return;
    }
    try {
        runDirect("COMMIT");
    } catch (const OdbcError& error) {
        // Without an open transaction (the client ended it in SQL) there is nothing to commit;
        // any other failure, a lock for instance, leaves the transaction open and is reported.
        if (error.reason().find("no transaction is active") == std::string::npos) {
            throw;
        }
    }
    // Also reached after the tolerated error, so a normal return leaves a new transaction open.
    // When COMMIT fails otherwise, the exception skips this line and the old transaction goes on.
    runDirect("BEGIN");
}

void OdbcConnection::rollback() {
    if (!ownTransactions()) {
        dbc_.check(SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK), "rolling back");
        return;
    }
    try {
        runDirect("ROLLBACK");
    } catch (const OdbcError& error) {
        // Having no transaction to undo is already the wanted result, so that error is passed over
        // and the next transaction begins; other errors reach the caller.
        if (error.reason().find("no transaction is active") == std::string::npos) {
            throw;
        }
    }
    runDirect("BEGIN");
}

// Sends BEGIN without asking first and lets the error answer whether a transaction was open. Other
// failures are swallowed as well, so the caller learns nothing from this call.
void OdbcConnection::keepTransactionOpen() noexcept {
    if (!ownTransactions()) {
        return;
    }
    try {
        runDirect("BEGIN");
    } catch (const std::exception&) {
        // "cannot start a transaction within a transaction": one is open, as it should be.
    }
}

void OdbcConnection::runDirect(const std::string& sql) {
    OdbcHandle statement(SQL_HANDLE_STMT, dbc_.get());
    std::string copy = sql;
    const SQLRETURN rc = SQLExecDirect(statement.get(), reinterpret_cast<SQLCHAR*>(copy.data()),
                                       static_cast<SQLINTEGER>(copy.size()));
    // ODBC 3 returns SQL_NO_DATA for an UPDATE or DELETE that touched no row, which is no error.
    if (rc != SQL_NO_DATA) {
        statement.check(rc, fmt::format("running {}", sql));
    }
}

void OdbcConnection::checkStatement(std::string_view sql) const {
    if (mode_ == AccessMode::ReadOnly && isSqlite() && containsIgnoringCase(sql, "query_only")) {
        throw OdbcError("checking the statement",
                        {{"25006", 0,
                          "the session is read-only: a statement naming query_only is refused "
                          "(send $readw to make the session read-write)"}});
    }
}

void OdbcConnection::setAccessMode(AccessMode mode) {
    const SQLULEN wanted = mode == AccessMode::ReadOnly ? SQL_MODE_READ_ONLY : SQL_MODE_READ_WRITE;
    // SQL_SUCCESS_WITH_INFO (01S02, option value changed) is how a driver says that it
    // substituted another value; the read-back below tells what actually holds.
    // ODBC passes an integer attribute in its pointer argument.
    const SQLRETURN set = SQLSetConnectAttr(
        dbc_.get(), SQL_ATTR_ACCESS_MODE,
        reinterpret_cast<SQLPOINTER>(wanted),  // NOLINT(performance-no-int-to-ptr)
        0);
    SQLULEN current = SQL_MODE_READ_WRITE;
    // Short-circuits: the attribute is read back only when setting it succeeded.
    const bool readBack =
        SQL_SUCCEEDED(set) &&
        SQL_SUCCEEDED(SQLGetConnectAttr(dbc_.get(), SQL_ATTR_ACCESS_MODE, &current, 0, nullptr));
    if (isSqlite()) {
        // Enforced whatever the attribute says: the driver stores it but never applies it.
        runDirect(mode == AccessMode::ReadOnly ? "PRAGMA query_only = 1" : "PRAGMA query_only = 0");
    } else if (!SQL_SUCCEEDED(set)) {
        dbc_.check(set, "setting the access mode");
    } else if (!readBack || current != wanted) {
        // Reached, for example, when read-only was asked for, the driver reported success with
        // information, and the read-back still says read-write.
        throw std::runtime_error(fmt::format(
            "the data source ({}) does not keep the {} access mode; the session stays {}",
            dbmsName_, mode == AccessMode::ReadOnly ? "read-only" : "read-write",
            mode_ == AccessMode::ReadOnly ? "read-only" : "read-write"));
    }
    // Comes last, so a switch that throws leaves the old mode recorded and checkStatement() keeps
    // judging by it.
    mode_ = mode;
}

}  // namespace gateway
