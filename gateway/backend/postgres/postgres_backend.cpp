#include "gateway/backend/postgres/postgres_backend.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <utility>

#include "gateway/backend/postgres/postgres_text.h"
#include "gateway/backend/server_address.h"
#include "gateway/config/gateway_config.h"
#include "gateway/log/log_text.h"

namespace gateway {

namespace {

// The gateway's own savepoint, made before every statement of a client's so that a failure
// takes back that statement alone, as on the other backends.
constexpr const char* kSavepoint = "SAVEPOINT gateway_statement";
constexpr const char* kRelease = "RELEASE SAVEPOINT gateway_statement";
constexpr const char* kRollbackToSavepoint = "ROLLBACK TO SAVEPOINT gateway_statement";
// The access mode of the open transaction and the session's default, asked after every
// statement of a read-only session.
constexpr const char* kModes =
    "SELECT current_setting('transaction_read_only'), "
    "current_setting('default_transaction_read_only')";
constexpr const char* kReadOnlyModes = "on on";
// Whether the open transaction has changed anything: PostgreSQL gives it an id at its first
// change.
constexpr const char* kHasChanges = "SELECT txid_current_if_assigned() IS NOT NULL";

// The tables and views whose name matches $1 (LIKE, backslash escapes), outside the system's
// own schemas, as TABLE_NAME and TABLE_TYPE.
constexpr const char* kListTables =
    "SELECT c.relname AS \"TABLE_NAME\", CASE WHEN c.relkind IN ('v', 'm') THEN 'VIEW' ELSE "
    "'TABLE' END AS \"TABLE_TYPE\" FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
    "ON n.oid = c.relnamespace WHERE c.relkind IN ('r', 'p', 'f', 'v', 'm') AND n.nspname NOT "
    "IN ('pg_catalog', 'information_schema') AND n.nspname NOT LIKE 'pg\\_toast%' AND "
    "n.nspname NOT LIKE 'pg\\_temp\\_%' AND c.relname LIKE $1 ORDER BY 2, n.nspname, 1";

// A connect that waits longer for a server gives up, unless the connection string sets its
// own connect_timeout.
constexpr const char* kConnectTimeoutSeconds = "10";
// A server that stops answering (its host gone, the network cut) is found by TCP keepalives
// within about a minute, rather than the system's two hours, so that its sessions answer the
// lost-connection error and their clients can connect to the next primary. The connection
// string may set its own.
constexpr const char* kKeepaliveIdleSeconds = "30";
constexpr const char* kKeepaliveIntervalSeconds = "10";
constexpr const char* kKeepaliveCount = "3";
// The server's statement_timeout is the gateway's plus this, so that the gateway's own cancel
// (and its message naming statement_timeout_s) normally comes first, and the server's ends the
// statement where the gateway's cancel could not reach it.
constexpr std::chrono::milliseconds kServerTimeoutMargin{1000};

// Notices (a BEGIN inside a transaction, a NOTICE of a procedure) go nowhere: libpq would
// print them on the gateway's standard error.
void dropNotice(void* /*arg*/, const char* /*message*/) {}

// libpq's message on one line, without its trailing newline.
std::string oneLine(const char* message) {
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        }
    }
    return text;
}

const char* field(const PGresult* result, int code) {
    const char* value = PQresultErrorField(result, code);
    return value != nullptr ? value : "";
}

bool succeeded(const PGresult* result) {
    const ExecStatusType status = PQresultStatus(result);
    return result != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ||
                                 status == PGRES_SINGLE_TUPLE || status == PGRES_EMPTY_QUERY);
}

std::string modeName(bool readOnly) {
    return readOnly ? "read-only" : "read-write";
}

}  // namespace

PostgresBackend::PostgresBackend(const std::string& conninfo, const std::optional<Login>& login,
                                 const GatewayConfig& config)
    : maxValueBytes_(config.maxValueBytes) {
    if (login && (login->user.empty() || login->password.empty())) {
        // libpq fills in what is empty from the gateway's own environment (its system user,
        // PGPASSWORD, its password file), which no client may borrow.
        throw DatabaseError::of("28000",
                                "the database checks the login of this data source: a user name "
                                "and a password are needed");
    }
    // Keywords are read in order, the later winning: the connect time-out and the keepalives
    // can be overridden by the connection string, the login and the character set cannot.
    std::vector<const char*> keys = {
        "connect_timeout", "keepalives_idle",           "keepalives_interval", "keepalives_count",
        "dbname",          "fallback_application_name", "client_encoding"};
    std::vector<const char*> values = {kConnectTimeoutSeconds,
                                       kKeepaliveIdleSeconds,
                                       kKeepaliveIntervalSeconds,
                                       kKeepaliveCount,
                                       conninfo.c_str(),
                                       "sqlgateway",
                                       "UTF8"};
    if (login) {
        keys.insert(keys.end(), {"user", "password", "passfile"});
        // No password file: the client's password is the only one.
        values.insert(values.end(), {login->user.c_str(), login->password.c_str(), "/dev/null"});
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_.reset(PQconnectdbParams(keys.data(), values.data(), 1));
    if (!conn_) {
        throw DatabaseError::of("HY001", "out of memory while connecting to PostgreSQL");
    }
    if (PQstatus(conn_.get()) != CONNECTION_OK) {
        const std::string message = oneLine(PQerrorMessage(conn_.get()));
        spdlog::warn("connecting to PostgreSQL failed: {}", logText(message));
        // libpq keeps no SQLSTATE of a failed connect; a server that asked for the password
        // and then refused the connection refused the login.
        const bool refusedLogin = PQconnectionUsedPassword(conn_.get()) != 0 ||
                                  PQconnectionNeedsPassword(conn_.get()) != 0;
        throw DatabaseError::of(refusedLogin ? "28P01" : "08001", withoutServerAddress(message));
    }
    PQsetNoticeProcessor(conn_.get(), dropNotice, nullptr);
    if (const char* version = PQparameterStatus(conn_.get(), "server_version")) {
        dbmsVersion_ = version;
    }
    cancelHandle_.reset(PQgetCancel(conn_.get()));
    if (PQenterPipelineMode(conn_.get()) != 1) {
        throw failure(nullptr, "entering pipeline mode");
    }
    std::vector<std::string> setup = {"SET bytea_output = hex"};
    if (config.statementTimeout.count() > 0) {
        setup.push_back(fmt::format("SET statement_timeout = {}",
                                    (config.statementTimeout + kServerTimeoutMargin).count()));
    }
    // Outside a transaction: the settings hold for the whole session.
    runOwn({setup.begin(), setup.end()});
}

PostgresBackend::~PostgresBackend() {
    // A statement whose rows the client left unread is cancelled first, so that the server
    // does not go on computing it for nobody; closing the connection rolls back the rest.
    result_.close();
    std::lock_guard lock(cancelMutex_);
    cancelHandle_.reset();
}

void PostgresBackend::setRunning(bool running) noexcept {
    std::lock_guard lock(cancelMutex_);
    running_ = running;
}

void PostgresBackend::cancel() noexcept {
    std::lock_guard lock(cancelMutex_);
    if (running_ && cancelHandle_) {
        // PQcancel is safe from any thread; it returns once the server has the request, and
        // running_ stays set until then, so no later statement can take the cancel.
        std::array<char, 256> error{};
        PQcancel(cancelHandle_.get(), error.data(), static_cast<int>(error.size()));
    }
}

void PostgresBackend::checkUsable() const {
    if (lost_) {
        throw DatabaseError::of("08003",
                                fmt::format("the connection to the database was lost ({}); its "
                                            "transaction is gone, nothing was run: connect again",
                                            lostReason_));
    }
}

DatabaseError PostgresBackend::failure(const PGresult* result, std::string_view step) {
    std::string state = result != nullptr ? field(result, PG_DIAG_SQLSTATE) : "";
    std::string text;
    if (result != nullptr && *field(result, PG_DIAG_MESSAGE_PRIMARY) != '\0') {
        text = fmt::format("{}: {}", field(result, PG_DIAG_SEVERITY),
                           oneLine(field(result, PG_DIAG_MESSAGE_PRIMARY)));
        if (const std::string detail = oneLine(field(result, PG_DIAG_MESSAGE_DETAIL));
            !detail.empty()) {
            text += " DETAIL: " + detail;
        }
        if (const std::string hint = oneLine(field(result, PG_DIAG_MESSAGE_HINT)); !hint.empty()) {
            text += " HINT: " + hint;
        }
    } else {
        text =
            oneLine(result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(conn_.get()));
        if (text.empty()) {
            text = fmt::format("{} failed", step);
        }
    }
    // The server ends the session after every FATAL or PANIC error (pg_terminate_backend, a
    // shutdown, a crash), which libpq may hand out before it has seen the connection close.
    const std::string_view severity =
        result != nullptr ? field(result, PG_DIAG_SEVERITY_NONLOCALIZED) : "";
    const bool gone = PQstatus(conn_.get()) == CONNECTION_BAD || severity == "FATAL" ||
                      severity == "PANIC" || state.rfind("08", 0) == 0;
    if (state.empty()) {
        state = gone ? "08006" : "HY000";
    }
    std::string shown = fmt::format("[{}] {}", state, text);
    if (gone) {
        if (!lost_) {
            lost_ = true;
            lostReason_ = shown;
        }
        shown += "; [08003] the connection to the database was lost; its transaction is gone";
    }
    return {state, shown};
}

namespace {

// The next result of the statement at the front of the pipeline, with the empty result that
// ends it read too; null when the pipeline has nothing more (or the connection went away).
PgResultHandle statementResult(PGconn* conn) {
    PgResultHandle result(PQgetResult(conn));
    if (result && PQresultStatus(result.get()) != PGRES_PIPELINE_SYNC) {
        while (PGresult* more = PQgetResult(conn)) {
            PQclear(more);
        }
    }
    return result;
}

}  // namespace

void PostgresBackend::drainPipeline() noexcept {
    int empty = 0;
    for (;;) {
        PgResultHandle result(PQgetResult(conn_.get()));
        if (!result) {
            // Two empty results in a row: nothing is queued any more.
            if (PQstatus(conn_.get()) == CONNECTION_BAD || ++empty == 2) {
                return;
            }
            continue;
        }
        empty = 0;
        if (PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) {
            return;
        }
        if (PQresultStatus(result.get()) == PGRES_COPY_OUT) {
            char* data = nullptr;
            while (PQgetCopyData(conn_.get(), &data, 0) > 0) {
                PQfreemem(data);
            }
        } else if (PQresultStatus(result.get()) == PGRES_COPY_IN) {
            PQputCopyEnd(conn_.get(), "COPY FROM STDIN is not offered by the gateway");
        }
    }
}

std::vector<PgResultHandle> PostgresBackend::runOwn(
    const std::vector<std::string_view>& statements) {
    checkUsable();
    std::vector<std::string> texts(statements.begin(), statements.end());
    for (const std::string& text : texts) {
        if (PQsendQueryParams(conn_.get(), text.c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                              0) != 1) {
            const DatabaseError error = failure(nullptr, "sending a statement");
            drainPipeline();
            throw error;
        }
    }
    if (PQpipelineSync(conn_.get()) != 1) {
        const DatabaseError error = failure(nullptr, "sending a statement");
        drainPipeline();
        throw error;
    }
    std::vector<PgResultHandle> results;
    std::optional<DatabaseError> error;
    for (const std::string& text : texts) {
        PgResultHandle result = statementResult(conn_.get());
        if (!error && !succeeded(result.get())) {
            error = failure(result.get(), text);
        }
        results.push_back(std::move(result));
    }
    drainPipeline();
    if (error) {
        throw *error;
    }
    return results;
}

std::string PostgresBackend::ownValue(const char* sql) {
    const std::vector<PgResultHandle> results = runOwn({sql});
    const PGresult* result = results.front().get();
    if (PQntuples(result) < 1 || PQnfields(result) < 1) {
        throw DatabaseError::of("HY000", fmt::format("{} answered no value", sql));
    }
    return PQgetvalue(result, 0, 0);
}

std::string PostgresBackend::modesOf(const PGresult* result) {
    if (!succeeded(result) || PQntuples(result) != 1 || PQnfields(result) != 2) {
        return {};
    }
    return fmt::format("{} {}", PQgetvalue(result, 0, 0), PQgetvalue(result, 0, 1));
}

std::string PostgresBackend::reportOf(const std::string& modes) {
    if (modes == kReadOnlyModes) {
        return {};
    }
    const std::size_t space = modes.find(' ');
    if (space == std::string::npos) {
        return "the server did not say whether it is read-only still";
    }
    return fmt::format(
        "the server reported transaction_read_only {} and "
        "default_transaction_read_only {}",
        modes.substr(0, space), modes.substr(space + 1));
}

void PostgresBackend::applyMode(bool readOnly) {
    // Outside any transaction: no rollback of the client's can undo it. A transaction of the
    // pipeline's own takes its access mode when it begins, so the mode is asked in the next.
    runOwn({readOnly ? "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"
                     : "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE"});
    const std::vector<PgResultHandle> modes = runOwn({kModes});
    const std::string wanted = readOnly ? kReadOnlyModes : "off off";
    if (modesOf(modes.front().get()) != wanted) {
        throw DatabaseError::of(
            "HY000", fmt::format("PostgreSQL did not take the {} mode ({})", modeName(readOnly),
                                 modesOf(modes.front().get())));
    }
}

std::string PostgresBackend::regainReadOnly(const std::string& reported) {
    if (reported.empty()) {
        return reported;
    }
    spdlog::warn(
        "a read-only session left read-only or could not tell ({}): its transaction is rolled "
        "back and the mode put back",
        logText(reported));
    try {
        if (PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) {
            runOwn({"ROLLBACK"});
        }
        savepointHeld_ = false;
        applyMode(true);
    } catch (const DatabaseError& error) {
        if (!lost_) {
            lost_ = true;
            lostReason_ = fmt::format("{}, and the read-only mode could not be put back: {}",
                                      reported, error.what());
        }
        throw DatabaseError("25006",
                            fmt::format("[25006] {}; [08003] the connection to the database is "
                                        "given up: its transaction is gone",
                                        lostReason_));
    }
    return reported;
}

void PostgresBackend::recoverFromFailure() noexcept {
    if (lost_ || PQstatus(conn_.get()) == CONNECTION_BAD) {
        return;
    }
    try {
        if (PQtransactionStatus(conn_.get()) == PQTRANS_INERROR) {
            try {
                runOwn({kRollbackToSavepoint});
                savepointHeld_ = true;
            } catch (const DatabaseError&) {
                // The savepoint was not made, or the client's statement took it with an
                // earlier one of its own: the whole transaction goes.
                runOwn({"ROLLBACK"});
            }
        }
        if (PQtransactionStatus(conn_.get()) == PQTRANS_IDLE) {
            savepointHeld_ = false;
        }
        if (readOnly_) {
            const std::vector<PgResultHandle> modes = runOwn({kModes});
            const std::string reported = reportOf(modesOf(modes.front().get()));
            if (!reported.empty() && unreported_.empty()) {
                unreported_ = regainReadOnly(reported);
            }
        }
    } catch (const DatabaseError&) {
        // Lost by now, or the next statement meets the same failure and says so.
    }
}

void PostgresBackend::sendStatement(std::string_view sql, const std::string* parameter) {
    checkUsable();
    if (!unreported_.empty()) {
        const std::string earlier = std::exchange(unreported_, {});
        throw DatabaseError::of(
            "25006", fmt::format("nothing was run: the session is read-only, and {} when the last "
                                 "result ended, so its transaction was rolled back; the session "
                                 "is read-only again",
                                 earlier));
    }
    std::vector<const char*> own;
    if (PQtransactionStatus(conn_.get()) == PQTRANS_IDLE) {
        own.push_back("BEGIN");
        savepointHeld_ = false;
    } else if (savepointHeld_) {
        own.push_back(kRelease);
    }
    own.push_back(kSavepoint);
    const std::string text(sql);
    const char* value = parameter != nullptr ? parameter->c_str() : nullptr;
    bool sent = true;
    for (const char* statement : own) {
        sent = sent && PQsendQueryParams(conn_.get(), statement, 0, nullptr, nullptr, nullptr,
                                         nullptr, 0) == 1;
    }
    sent = sent && PQsendQueryParams(conn_.get(), text.c_str(), parameter != nullptr ? 1 : 0,
                                     nullptr, &value, nullptr, nullptr, 0) == 1;
    askedReadOnly_ = readOnly_;
    if (askedReadOnly_) {
        sent = sent && PQsendQueryParams(conn_.get(), kModes, 0, nullptr, nullptr, nullptr, nullptr,
                                         0) == 1;
    }
    sent = sent && PQpipelineSync(conn_.get()) == 1;
    if (!sent) {
        const DatabaseError error = failure(nullptr, "sending the statement");
        drainPipeline();
        recoverFromFailure();
        throw error;
    }
    setRunning(true);
    for (const char* statement : own) {
        PgResultHandle result = statementResult(conn_.get());
        if (!succeeded(result.get())) {
            const DatabaseError error = failure(result.get(), statement);
            drainPipeline();
            setRunning(false);
            recoverFromFailure();
            throw error;
        }
    }
    savepointHeld_ = true;
}

BackendResult& PostgresBackend::run(std::string_view sql) {
    result_.close();
    sendStatement(sql, nullptr);
    result_.start();
    return result_;
}

BackendResult& PostgresBackend::listTables(std::string_view pattern) {
    result_.close();
    const std::string wanted(pattern);
    sendStatement(kListTables, &wanted);
    result_.start();
    return result_;
}

void PostgresBackend::commit() {
    result_.close();
    checkUsable();
    if (!unreported_.empty()) {
        const std::string reported = std::exchange(unreported_, {});
        throw DatabaseError::of(
            "25006", fmt::format("nothing was committed: the session is read-only, and {}, so its "
                                 "transaction was rolled back; the session is read-only again",
                                 reported));
    }
    endTransaction("COMMIT");
}

void PostgresBackend::rollback() {
    result_.close();
    checkUsable();
    endTransaction("ROLLBACK");
    // Whatever left read-only went with the transaction.
    unreported_.clear();
}

void PostgresBackend::endTransaction(const char* statement) {
    std::vector<std::string_view> statements;
    if (PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) {
        statements.emplace_back(statement);
    }
    if (readOnly_) {
        statements.emplace_back(kModes);
    }
    if (statements.empty()) {
        return;
    }
    std::vector<PgResultHandle> results;
    try {
        results = runOwn(statements);
    } catch (const DatabaseError&) {
        // A COMMIT that fails (a deferred constraint, a serialization failure) has ended the
        // transaction all the same.
        savepointHeld_ = PQtransactionStatus(conn_.get()) != PQTRANS_IDLE && savepointHeld_;
        throw;
    }
    savepointHeld_ = false;
    if (readOnly_) {
        // Committed: a setting the transaction changed holds now, and is put back.
        const std::string reported = regainReadOnly(reportOf(modesOf(results.back().get())));
        if (!reported.empty() && unreported_.empty()) {
            unreported_ = reported;
        }
    }
}

TransactionState PostgresBackend::transactionState() {
    result_.close();
    if (lost_) {
        // The server rolled the transaction back when the connection ended.
        return TransactionState::None;
    }
    switch (PQtransactionStatus(conn_.get())) {
        case PQTRANS_IDLE:
            return TransactionState::None;
        case PQTRANS_INTRANS:
            return ownValue(kHasChanges) == "f" ? TransactionState::Reads
                                                : TransactionState::Writes;
        default:
            return TransactionState::Writes;
    }
}

void PostgresBackend::setReadOnly(bool readOnly) {
    result_.close();
    checkUsable();
    if (PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) {
        // The session's default holds from the next transaction on. One that has written
        // nothing ends here without changing any data; one with changes is the client's to
        // commit or roll back first.
        if (ownValue(kHasChanges) != "f") {
            throw DatabaseError::of(
                "25001", fmt::format("the open transaction has changes: commit or roll back "
                                     "first (the session stays {})",
                                     modeName(readOnly_)));
        }
        runOwn({"COMMIT"});
        savepointHeld_ = false;
    }
    try {
        applyMode(readOnly);
    } catch (const DatabaseError& error) {
        if (lost_) {
            throw;
        }
        // The mode as it was, whatever the failed attempt left.
        try {
            applyMode(readOnly_);
        } catch (const DatabaseError&) {
            // Reported with the first failure; the next statement checks again.
        }
        throw DatabaseError(error.sqlState(), fmt::format("{}; the session stays {}", error.what(),
                                                          modeName(readOnly_)));
    }
    readOnly_ = readOnly;
    unreported_.clear();
}

void PostgresBackend::Result::start() {
    open_ = true;
    hasRows_ = false;
    rowsDone_ = false;
    pendingRow_ = false;
    changed_ = -1;
    names_.clear();
    types_.clear();
    tag_.clear();
    row_.reset();
    PGconn* conn = owner_.conn_.get();
    PQsetSingleRowMode(conn);
    PgResultHandle result(PQgetResult(conn));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
        // The wire has no way to carry a copy: the statement ends unread.
        owner_.drainPipeline();
        owner_.setRunning(false);
        open_ = false;
        owner_.recoverFromFailure();
        throw DatabaseError::of("0A000",
                                "COPY to or from the client is not offered by the gateway; use "
                                "INSERT and SELECT");
    }
    if (!succeeded(result.get())) {
        fail(result.get());
    }
    if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
        hasRows_ = true;
        const int columns = PQnfields(result.get());
        for (int column = 0; column < columns; ++column) {
            names_.emplace_back(PQfname(result.get(), column));
            types_.push_back(PQftype(result.get(), column));
        }
    }
    if (status == PGRES_SINGLE_TUPLE) {
        row_ = std::move(result);
        pendingRow_ = true;
        return;
    }
    if (status == PGRES_COMMAND_OK) {
        tag_ = PQcmdStatus(result.get());
        // A statement that counts no rows (DDL, SET) changed none, as the ODBC path says.
        const std::string_view tuples = PQcmdTuples(result.get());
        changed_ = tuples.empty() ? 0 : std::stoll(std::string(tuples));
    }
    // Every row is read (there were none), or there were no rows to read.
    while (PGresult* more = PQgetResult(conn)) {
        PQclear(more);
    }
    rowsDone_ = true;
    const std::string reported = finish();
    if (!reported.empty()) {
        throw DatabaseError::of("25006",
                                fmt::format("the session is read-only, and {}: the statement's "
                                            "transaction was rolled back and the session is "
                                            "read-only again",
                                            reported));
    }
}

void PostgresBackend::Result::fail(const PGresult* result) {
    const DatabaseError error = owner_.failure(result, "running the statement");
    owner_.drainPipeline();
    owner_.setRunning(false);
    open_ = false;
    rowsDone_ = true;
    row_.reset();
    owner_.recoverFromFailure();
    throw error;
}

std::string PostgresBackend::Result::finish() {
    std::string reported;
    if (owner_.askedReadOnly_) {
        const PgResultHandle modes = statementResult(owner_.conn_.get());
        reported = reportOf(modesOf(modes.get()));
    }
    owner_.drainPipeline();
    owner_.setRunning(false);
    open_ = false;
    PGconn* conn = owner_.conn_.get();
    // The transaction ended, or the client's ROLLBACK TO or RELEASE of a savepoint of its own
    // made before the gateway's took the gateway's with it: one left behind costs a level of
    // nesting, a RELEASE of one that is gone would fail the next statement.
    if (PQtransactionStatus(conn) == PQTRANS_IDLE || tag_ == "ROLLBACK" || tag_ == "RELEASE") {
        owner_.savepointHeld_ = false;
    }
    if (PQstatus(conn) == CONNECTION_BAD) {
        throw owner_.failure(nullptr, "ending the statement");
    }
    return owner_.regainReadOnly(reported);
}

bool PostgresBackend::Result::next() {
    if (pendingRow_) {
        pendingRow_ = false;
        return true;
    }
    if (rowsDone_ || !open_) {
        return false;
    }
    PgResultHandle result(PQgetResult(owner_.conn_.get()));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_SINGLE_TUPLE) {
        row_ = std::move(result);
        return true;
    }
    row_.reset();
    if (status != PGRES_TUPLES_OK) {
        fail(result.get());
    }
    while (PGresult* more = PQgetResult(owner_.conn_.get())) {
        PQclear(more);
    }
    rowsDone_ = true;
    const std::string reported = finish();
    if (!reported.empty() && owner_.unreported_.empty()) {
        // The rows have gone out: the next statement or commit answers it.
        owner_.unreported_ = reported;
    }
    return false;
}

ValueType PostgresBackend::Result::value(std::size_t column, ValueSink& out) {
    const int index = static_cast<int>(column);
    if (!row_ || PQgetisnull(row_.get(), 0, index) != 0) {
        return ValueType::Null;
    }
    const auto size = static_cast<std::size_t>(PQgetlength(row_.get(), 0, index));
    if (size > owner_.maxValueBytes_) {
        throw valueTooLong(owner_.maxValueBytes_);
    }
    PostgresText::show(types_.at(column), std::string_view(PQgetvalue(row_.get(), 0, index), size),
                       out);
    return ValueType::Text;
}

void PostgresBackend::Result::close() {
    if (!open_) {
        return;
    }
    // Rows left unread: the statement is cancelled rather than read to its end, and what it
    // did is rolled back to the savepoint before it.
    {
        std::lock_guard lock(owner_.cancelMutex_);
        if (owner_.cancelHandle_) {
            std::array<char, 256> error{};
            PQcancel(owner_.cancelHandle_.get(), error.data(), static_cast<int>(error.size()));
        }
    }
    row_.reset();
    pendingRow_ = false;
    owner_.drainPipeline();
    owner_.setRunning(false);
    open_ = false;
    rowsDone_ = true;
    if (PQstatus(owner_.conn_.get()) == CONNECTION_BAD) {
        owner_.failure(nullptr, "ending the statement");
        return;
    }
    owner_.recoverFromFailure();
}

}  // namespace gateway
