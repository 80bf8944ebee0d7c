#include "gateway/backend/odbc/odbc_connection.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sqlext.h>

#include <array>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/ascii_case.h"
#include "gateway/backend/odbc/odbc_error.h"
#include "gateway/log/log_text.h"

namespace gateway {

namespace {
// SQLSTATEs that say the connection itself has ended: ODBC's class 08 (connection exception)
// and PostgreSQL's operator intervention codes for an ended backend (57P01 admin shutdown,
// 57P02 crash shutdown, 57P03 cannot connect now, 57P05 idle session timeout).
bool endsConnection(const std::string& state) {
    return state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" || state == "57P03" ||
           state == "57P05";
}

// True when anything but blanks and ";" follows a ";" of sql. No quote, comment or dollar
// quote is taken into account: each database reads them its own way (and PostgreSQL's
// backslashes depend on a setting the session can change), so a ";" that only looks quoted
// could still end a statement. A ";" inside a literal is refused too; that costs a read-only
// session a text it could have sent otherwise, never a write.
bool holdsSeveralStatements(std::string_view sql) {
    const std::size_t semicolon = sql.find(';');
    return semicolon != std::string_view::npos &&
           sql.find_first_not_of("; \t\r\n\f\v", semicolon) != std::string_view::npos;
}

// The kinds of statement a read-only MariaDB session may run, by their first word: none of
// them commits the open transaction by itself or changes the session's access mode, so the
// server's read-only transaction refuses every write among them.
constexpr std::array<std::string_view, 10> kMariadbReadOnlyKinds = {
    "select", "show",   "describe", "desc",   "explain",
    "with",   "values", "help",     "commit", "rollback"};
// Connections are opened one at a time in the process. PostgreSQL's driver calls setlocale,
// which changes the whole process, while it connects; since another driver may do the same,
// the lock is one for all of them rather than one per driver. unixODBC's making of an
// environment handle takes it too. A connect that waits for an unreachable server holds the
// others up until the driver's own login timeout.
std::mutex& connectMutex() {
    static std::mutex mutex;
    return mutex;
}

// A failed connect: the whole text goes to the log, the error without the server's address to
// the caller.
OdbcError connectFailure(const OdbcError& error, const std::string& what) {
    spdlog::warn("{} failed: {}", logText(what), logText(error.reason()));
    std::vector<OdbcDiagnostic> records = error.diagnostics();
    for (OdbcDiagnostic& record : records) {
        record.message = OdbcError::withoutServerAddress(record.message);
    }
    return OdbcError(error.step(), std::move(records));
}

}  // namespace

OdbcConnection::OdbcConnection() {
    // unixODBC writes process-wide state of its own when it makes an environment.
    std::lock_guard lock(connectMutex());
    env_ = OdbcHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    env_.check(SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION,
                             reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
               "selecting ODBC 3 behaviour");
    dbc_ = OdbcHandle(SQL_HANDLE_DBC, env_.get());
}

OdbcConnection OdbcConnection::withConnectionString(const std::string& connectionString) {
    OdbcConnection connection;
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    std::string copy = connectionString;
    try {
        std::lock_guard lock(connectMutex());
        connection.dbc_.check(SQLDriverConnect(connection.dbc_.get(), nullptr,
                                               reinterpret_cast<SQLCHAR*>(copy.data()),
                                               static_cast<SQLSMALLINT>(copy.size()), out,
                                               sizeof out, &outLength, SQL_DRIVER_NOPROMPT),
                              "connecting");
    } catch (const OdbcError& error) {
        throw connectFailure(error, "connecting with a connection string");
    }
    connection.connected_ = true;
    connection.afterConnect();
    return connection;
}

OdbcConnection OdbcConnection::withDsn(const std::string& dsn, const std::string& user,
                                       const std::string& password) {
    OdbcConnection connection;
    std::string dsnCopy = dsn;
    std::string userCopy = user;
    std::string passwordCopy = password;
    try {
        std::lock_guard lock(connectMutex());
        connection.dbc_.check(
            SQLConnect(connection.dbc_.get(), reinterpret_cast<SQLCHAR*>(dsnCopy.data()),
                       static_cast<SQLSMALLINT>(dsnCopy.size()),
                       reinterpret_cast<SQLCHAR*>(userCopy.data()),
                       static_cast<SQLSMALLINT>(userCopy.size()),
                       reinterpret_cast<SQLCHAR*>(passwordCopy.data()),
                       static_cast<SQLSMALLINT>(passwordCopy.size())),
            fmt::format("connecting to data source {}", dsn));
    } catch (const OdbcError& error) {
        throw connectFailure(error, fmt::format("connecting to data source {}", dsn));
    }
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
    dbc_.check(SQLSetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                                 reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
               "switching autocommit off");
}

OdbcConnection::~OdbcConnection() {
    if (!connected_) {
        return;
    }
    if (lost()) {
        // Nothing to roll back: the database did so when the connection ended.
    } else if (ownTransactions()) {
        try {
            runDirect("ROLLBACK");
        } catch (const std::exception&) {
            // No transaction was open (SQLite rolled back by itself): nothing to undo.
        }
    } else {
        SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
    }
    {
        // Freed while the connection is there: SQLDisconnect frees what is left by itself.
        std::lock_guard lock(shared_->mutex);
        shared_->spare = OdbcHandle();
    }
    SQLDisconnect(dbc_.get());
}

OdbcConnection::OdbcConnection(OdbcConnection&& other) noexcept
    : env_(std::move(other.env_)),
      dbc_(std::move(other.dbc_)),
      shared_(std::move(other.shared_)),
      connected_(std::exchange(other.connected_, false)),
      mode_(other.mode_),
      modeChanged_(other.modeChanged_),
      unreported_(std::move(other.unreported_)),
      dbmsName_(std::move(other.dbmsName_)),
      dbmsVersion_(std::move(other.dbmsVersion_)) {}

std::string OdbcConnection::info(SQLUSMALLINT item) const {
    char value[256] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfo(dbc_.get(), item, value, sizeof value, &length))) {
        return {};
    }
    return value;
}

void OdbcConnection::check(SQLRETURN rc, const std::string& step) const {
    if (!SQL_SUCCEEDED(rc)) {
        throw noteFailure(OdbcError::fromHandle(step, SQL_HANDLE_DBC, dbc_.get(), rc));
    }
}

void OdbcConnection::checkUsable() const {
    if (lost()) {
        throw OdbcError("using the database connection",
                        {{"08003", 0,
                          fmt::format("the connection to the database was lost ({}); its "
                                      "transaction is gone, nothing was run: connect again",
                                      shared_->lostReason)}});
    }
}

OdbcError OdbcConnection::noteFailure(OdbcError error) const {
    if (lost()) {
        return error;
    }
    bool ended = false;
    for (const OdbcDiagnostic& record : error.diagnostics()) {
        ended = ended || endsConnection(record.sqlState);
    }
    if (!ended) {
        // Drivers that give their own state for a broken link still know that it is broken.
        SQLUINTEGER dead = SQL_CD_FALSE;
        ended = SQL_SUCCEEDED(
                    SQLGetConnectAttr(dbc_.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
                dead == SQL_CD_TRUE;
    }
    if (!ended) {
        return error;
    }
    shared_->lostReason = error.reason();
    shared_->lost = true;
    std::vector<OdbcDiagnostic> records = error.diagnostics();
    records.push_back(
        {"08003", 0, "the connection to the database was lost; its transaction is gone"});
    return OdbcError(error.step(), std::move(records));
}

void OdbcConnection::cancel() const noexcept {
    std::lock_guard lock(shared_->mutex);
    if (shared_->running != SQL_NULL_HANDLE) {
        // ODBC allows this one call from another thread while the statement runs.
        SQLCancel(shared_->running);
    }
}

OdbcHandle OdbcConnection::borrowStatement() const {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->spare.get() != SQL_NULL_HANDLE) {
            return std::move(shared_->spare);
        }
    }
    try {
        return OdbcHandle(SQL_HANDLE_STMT, dbc_.get());
    } catch (const OdbcError& error) {
        throw noteFailure(error);
    }
}

void OdbcConnection::returnStatement(OdbcHandle handle) const noexcept {
    if (handle.get() == SQL_NULL_HANDLE) {
        return;
    }
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->running == handle.get()) {
            shared_->running = SQL_NULL_HANDLE;
        }
    }
    // Closed, unbound and without parameters the handle is as good as a new one. A handle
    // that does not close cleanly, or one more than the spare, is freed.
    const bool reusable = !lost() && SQL_SUCCEEDED(SQLFreeStmt(handle.get(), SQL_CLOSE)) &&
                          SQL_SUCCEEDED(SQLFreeStmt(handle.get(), SQL_UNBIND)) &&
                          SQL_SUCCEEDED(SQLFreeStmt(handle.get(), SQL_RESET_PARAMS));
    if (reusable) {
        std::lock_guard lock(shared_->mutex);
        if (shared_->spare.get() == SQL_NULL_HANDLE) {
            shared_->spare = std::move(handle);
        }
    }
}

void OdbcConnection::setRunning(SQLHSTMT statement) const {
    std::lock_guard lock(shared_->mutex);
    shared_->running = statement;
}

void OdbcConnection::commit() {
    checkUsable();
    if (!unreported_.empty()) {
        const std::string reported = std::exchange(unreported_, {});
        throw OdbcError("committing", {{"25006", 0,
                                        fmt::format("nothing was committed: the session is "
                                                    "read-only, and {}, so its transaction was "
                                                    "rolled back; the session is read-only again",
                                                    reported)}});
    }
    endTransaction(SQL_COMMIT);
}

void OdbcConnection::rollback() {
    checkUsable();
    endTransaction(SQL_ROLLBACK);
    // Whatever left read-only went with the transaction.
    unreported_.clear();
}

void OdbcConnection::endTransaction(SQLSMALLINT outcome) {
    const bool commit = outcome == SQL_COMMIT;
    if (!ownTransactions()) {
        check(SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), outcome),
              commit ? "committing" : "rolling back");
        restoreMode();
        return;
    }
    try {
        runDirect(commit ? "COMMIT" : "ROLLBACK");
    } catch (const OdbcError&) {
        // Without an open transaction (the client ended it in SQL) there is nothing to end;
        // any other failure, a lock for instance, leaves the transaction open and is reported.
        // The driver tells both apart by its text only; whether a transaction can begin now
        // tells it by the database's state.
        if (!beganTransaction()) {
            throw;
        }
        return;
    }
    runDirect("BEGIN");
}

bool OdbcConnection::beganTransaction() {
    try {
        runDirect("BEGIN");
    } catch (const OdbcError&) {
        return false;
    }
    return true;
}

void OdbcConnection::keepTransactionOpen() noexcept {
    if (lost()) {
        return;
    }
    try {
        if (ownTransactions()) {
            runDirect("BEGIN");
        } else {
            restoreMode();
        }
    } catch (const std::exception&) {
        // A read-only mode that could not be put back has given the connection up already.
        // SQLite: "cannot start a transaction within a transaction", one is open as it should
        // be. Elsewhere the mode could not be restored: the connection is lost, or the next
        // statement meets the same failure.
    }
}

std::optional<bool> OdbcConnection::transactionHasChanges() {
    if (!isPostgres()) {
        return std::nullopt;
    }
    return runDirect(
               "SELECT CASE WHEN txid_current_if_assigned() IS NULL THEN 'clean' ELSE "
               "'changed' END",
               true) != "clean";
}

std::string OdbcConnection::runDirect(const std::string& sql, bool wantValue) {
    checkUsable();
    OdbcHandle statement = borrowStatement();
    std::string value;
    try {
        std::string copy = sql;
        const SQLRETURN rc = SQLExecDirect(statement.get(), reinterpret_cast<SQLCHAR*>(copy.data()),
                                           static_cast<SQLINTEGER>(copy.size()));
        if (rc != SQL_NO_DATA) {
            statement.check(rc, fmt::format("running {}", sql));
        }
        if (wantValue) {
            statement.check(SQLFetch(statement.get()),
                            fmt::format("reading the answer of {}", sql));
            std::array<char, 256> buffer{};
            SQLLEN length = 0;
            statement.check(SQLGetData(statement.get(), 1, SQL_C_CHAR, buffer.data(),
                                       static_cast<SQLLEN>(buffer.size()), &length),
                            fmt::format("reading the answer of {}", sql));
            value = length >= 0 ? std::string(buffer.data()) : std::string();
        }
    } catch (const OdbcError& error) {
        returnStatement(std::move(statement));
        throw noteFailure(error);
    }
    returnStatement(std::move(statement));
    return value;
}

void OdbcConnection::checkStatement(std::string_view sql) {
    if (!unreported_.empty()) {
        const std::string earlier = std::exchange(unreported_, {});
        throw OdbcError("checking the read-only mode",
                        {{"25006", 0,
                          fmt::format("nothing was run: the session is read-only, and {} when "
                                      "the last result ended, so its transaction was rolled "
                                      "back; the session is read-only again",
                                      earlier)}});
    }
    // PostgreSQL's driver never returns from a COPY to or from the client (it waits for copy
    // data that no ODBC call gives or takes), and the session would hang with it.
    if (dialect() == RequestLine::Dialect::PostgreSQL &&
        base::equalsIgnoringAsciiCase(RequestLine::leadingWord(sql, dialect()), "copy") &&
        (base::containsIgnoringAsciiCase(sql, "stdin") ||
         base::containsIgnoringAsciiCase(sql, "stdout"))) {
        throw OdbcError("checking the statement",
                        {{"0A000", 0,
                          "COPY to or from the client is not offered by the gateway; use "
                          "INSERT and SELECT"}});
    }
    if (mode_ != AccessMode::ReadOnly) {
        return;
    }
    const auto refuse = [](const std::string& why) {
        return OdbcError("checking the statement",
                         {{"25006", 0,
                           fmt::format("the session is read-only: {} (send $readw to make the "
                                       "session read-write)",
                                       why)}});
    };
    if (isSqlite() && base::containsIgnoringAsciiCase(sql, "query_only")) {
        throw refuse("a statement naming query_only is refused");
    }
    if ((isPostgres() || isMariadb()) && holdsSeveralStatements(sql)) {
        throw refuse(
            "a text of several statements (a \";\" followed by more) is refused, since one of "
            "them could end the transaction and the next run outside the read-only mode; send "
            "the statements one at a time");
    }
    if (!isMariadb()) {
        return;
    }
    if (RequestLine::holdsExecutableComment(sql)) {
        throw refuse(
            "a statement holding an executable comment (\"/*!\" or \"/*M!\") is refused, since "
            "the server runs what it holds");
    }
    if (base::containsIgnoringAsciiCase(sql, "outfile") ||
        base::containsIgnoringAsciiCase(sql, "dumpfile")) {
        throw refuse("SELECT ... INTO OUTFILE or DUMPFILE writes a file on the server");
    }
    const std::string_view word = RequestLine::leadingWord(sql, RequestLine::Dialect::MariaDB);
    for (const std::string_view allowed : kMariadbReadOnlyKinds) {
        if (base::equalsIgnoringAsciiCase(word, allowed)) {
            return;
        }
    }
    throw refuse(fmt::format(
        "only SELECT, SHOW, DESCRIBE, EXPLAIN, WITH, VALUES, HELP, COMMIT and ROLLBACK are run "
        "({} is not), since other statements may commit the transaction before they run or "
        "change the session's access mode",
        word.empty() ? std::string("a statement without a leading word")
                     : fmt::format("\"{}\"", word)));
}

RequestLine::Dialect OdbcConnection::dialect() const {
    if (isPostgres()) {
        return RequestLine::Dialect::PostgreSQL;
    }
    if (isMariadb()) {
        return RequestLine::Dialect::MariaDB;
    }
    return RequestLine::Dialect::Standard;
}

void OdbcConnection::setAccessMode(AccessMode mode) {
    checkUsable();
    if (isPostgres()) {
        applyPostgresMode(mode);
        modeChanged_ = true;
        unreported_.clear();
        mode_ = mode;
        return;
    }
    if (isMariadb()) {
        // The driver answers the ODBC attribute with "option value changed" and keeps
        // read-write whatever is asked: the session setting decides.
        applyMariadbMode(mode);
        modeChanged_ = true;
        unreported_.clear();
        mode_ = mode;
        return;
    }
    if (!isSqlite()) {
        if (mode == AccessMode::ReadOnly) {
            throw std::runtime_error(fmt::format(
                "read-only is not offered on this data source ({}): the gateway promises it "
                "only where the database itself says after every statement that the session is "
                "read-only still (PostgreSQL, MariaDB, SQLite), and an ODBC access mode that the "
                "session's own SQL could undo is no promise; the session stays read-write",
                dbmsName_.empty() ? std::string("a database that gives no name") : dbmsName_));
        }
        mode_ = mode;
        return;
    }
    const SQLULEN wanted = mode == AccessMode::ReadOnly ? SQL_MODE_READ_ONLY : SQL_MODE_READ_WRITE;
    // ODBC passes an integer attribute in its pointer argument. SQLite's driver stores it but
    // never applies it, so the database's own switch does the work.
    SQLSetConnectAttr(dbc_.get(), SQL_ATTR_ACCESS_MODE,
                      reinterpret_cast<SQLPOINTER>(wanted),  // NOLINT(performance-no-int-to-ptr)
                      0);
    runDirect(mode == AccessMode::ReadOnly ? "PRAGMA query_only = 1" : "PRAGMA query_only = 0");
    mode_ = mode;
}

void OdbcConnection::applyPostgresMode(AccessMode mode) {
    const bool readOnly = mode == AccessMode::ReadOnly;
    const char* const words = readOnly ? "READ ONLY" : "READ WRITE";
    // The driver runs every statement of an open transaction but its first inside a savepoint,
    // and PostgreSQL gives a transaction its access mode back when a savepoint ends: the mode
    // of a transaction can only be set by its first statement. So the session's default is
    // set instead, and the transactions after this one take it. A transaction that has
    // written nothing (no transaction id yet) ends without changing any data, so it is ended
    // here; one with changes is the client's to commit or roll back first.
    if (runDirect("SELECT CASE WHEN txid_current_if_assigned() IS NULL THEN 'clean' ELSE "
                  "'changed' END",
                  true) != "clean") {
        throw OdbcError(
            fmt::format("making the session {}", readOnly ? "read-only" : "read-write"),
            {{"25001", 0,
              fmt::format("the open transaction has changes: commit or roll back first (the "
                          "session stays {})",
                          mode_ == AccessMode::ReadOnly ? "read-only" : "read-write")}});
    }
    check(SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_COMMIT),
          "ending a transaction without changes");
    runDirect(fmt::format("SET SESSION CHARACTERISTICS AS TRANSACTION {}", words));
    // Committed in a transaction of its own: a setting made in a transaction that the client
    // later rolls back (ROLLBACK, ABORT, a failed COMMIT) would go with it.
    check(SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_COMMIT), "committing the access mode");
    if (!postgresModeHolds(mode)) {
        throw std::runtime_error(
            fmt::format("PostgreSQL did not take the {} mode; the session stays {}",
                        readOnly ? "read-only" : "read-write",
                        mode_ == AccessMode::ReadOnly ? "read-only" : "read-write"));
    }
}

void OdbcConnection::applyMariadbMode(AccessMode mode) {
    const bool readOnly = mode == AccessMode::ReadOnly;
    // The session setting holds from the next transaction on; the open one keeps its mode.
    // Whether it holds changes is not known to a user without the PROCESS privilege, so any
    // open transaction is the client's to end first.
    if (runDirect("SELECT @@in_transaction", true) != "0") {
        throw OdbcError(
            fmt::format("making the session {}", readOnly ? "read-only" : "read-write"),
            {{"25001", 0,
              fmt::format("a transaction is open: commit or roll back first (the session "
                          "stays {})",
                          mode_ == AccessMode::ReadOnly ? "read-only" : "read-write")}});
    }
    runDirect(fmt::format("SET SESSION TRANSACTION {}", readOnly ? "READ ONLY" : "READ WRITE"));
    const bool readBack = mariadbReadOnly();
    // With autocommit off the statements above have begun a transaction of the old mode; it
    // holds nothing of the client's, so ending it changes no data.
    check(SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_COMMIT),
          "ending a transaction without changes");
    if (readBack != readOnly) {
        throw std::runtime_error(
            fmt::format("{} did not take the {} mode; the session stays {}", dbmsName_,
                        readOnly ? "read-only" : "read-write",
                        mode_ == AccessMode::ReadOnly ? "read-only" : "read-write"));
    }
}

std::string OdbcConnection::postgresModes() {
    return runDirect(
        "SELECT current_setting('transaction_read_only') || ' ' || "
        "current_setting('default_transaction_read_only')",
        true);
}

bool OdbcConnection::postgresModeHolds(AccessMode mode) {
    const std::string wanted = mode == AccessMode::ReadOnly ? "on" : "off";
    return postgresModes() == wanted + " " + wanted;
}

void OdbcConnection::restoreMode() {
    if (!modeChanged_ || lost()) {
        return;
    }
    if (mode_ == AccessMode::ReadOnly && (isPostgres() || isMariadb())) {
        const std::string reported = regainReadOnly();
        if (!reported.empty() && unreported_.empty()) {
            unreported_ = reported;
        }
    } else if (isPostgres() && !postgresModeHolds(mode_)) {
        applyPostgresMode(mode_);
    } else if (isMariadb() && mariadbReadOnly() != (mode_ == AccessMode::ReadOnly)) {
        // The client's own SET SESSION TRANSACTION: the transaction that begins next is put
        // back in the session's mode.
        applyMariadbMode(mode_);
    }
}

void OdbcConnection::verifyReadOnly() {
    if (mode_ != AccessMode::ReadOnly || !(isPostgres() || isMariadb()) || lost()) {
        return;
    }
    const std::string reported = regainReadOnly();
    if (!reported.empty()) {
        throw OdbcError("checking the read-only mode",
                        {{"25006", 0,
                          fmt::format("the session is read-only, and {}: the statement's "
                                      "transaction was rolled back and the session is "
                                      "read-only again",
                                      reported)}});
    }
}

std::string OdbcConnection::regainReadOnly() {
    std::string reported;
    try {
        if (isPostgres()) {
            const std::string modes = postgresModes();
            if (modes != "on on") {
                const std::size_t space = modes.find(' ');
                reported = fmt::format(
                    "the server reported transaction_read_only {} and "
                    "default_transaction_read_only {}",
                    modes.substr(0, space),
                    space == std::string::npos ? std::string("unknown") : modes.substr(space + 1));
            }
        } else if (!mariadbReadOnly()) {
            reported = "the server reported the session's transaction_read_only off";
        }
    } catch (const OdbcError& error) {
        if (lost()) {
            throw;
        }
        reported = fmt::format("the server did not say whether it is read-only still ({})",
                               error.reason());
    }
    if (reported.empty()) {
        return reported;
    }
    spdlog::warn(
        "a read-only session left read-only or could not tell ({}): its transaction is "
        "rolled back and the mode put back",
        logText(reported));
    try {
        check(SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK),
              "rolling back a transaction that left read-only");
        if (isPostgres()) {
            applyPostgresMode(AccessMode::ReadOnly);
        } else {
            applyMariadbMode(AccessMode::ReadOnly);
        }
    } catch (const std::exception& error) {
        throw loseConnection("putting the read-only mode back",
                             fmt::format("{}, and the read-only mode could not be put back: {}",
                                         reported, error.what()));
    }
    return reported;
}

OdbcError OdbcConnection::loseConnection(const std::string& step, const std::string& reason) const {
    if (!lost()) {
        shared_->lostReason = reason;
        shared_->lost = true;
    }
    return OdbcError(step, {{"25006", 0, reason},
                            {"08003", 0,
                             "the connection to the database is given up: its transaction is "
                             "gone"}});
}

bool OdbcConnection::mariadbReadOnly() {
    std::string shown;
    try {
        shown = runDirect("SELECT @@session.tx_read_only", true);
    } catch (const OdbcError&) {
        // Newer servers know the setting by its standard name only.
        shown = runDirect("SELECT @@session.transaction_read_only", true);
    }
    return shown == "1";
}

}  // namespace gateway
