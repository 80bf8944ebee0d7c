#include "gateway/server/session.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <new>
#include <utility>

#include "gateway/auth/credentials.h"
#include "gateway/auth/login_throttle.h"
#include "gateway/backend/open_connection.h"
#include "gateway/log/log_text.h"
#include "gateway/server/statement_watch.h"
#include "gateway/wire/request_line.h"
#include "gateway/wire/row_answer.h"
#include "gateway/wire/wire_format.h"

namespace gateway {

namespace {
// The answer to a statement that its client cancelled.
constexpr std::string_view kCancelledByClient = "[HY008] cancelled at the client's request";
// The answer to a request that ran out of memory; a constant, as little memory may be left.
constexpr const char* kOutOfMemory =
    "[HY001] the gateway ran out of memory for this request; the session ends";

using SteadyClock = std::chrono::steady_clock;

std::chrono::milliseconds millisecondsUntil(SteadyClock::time_point when,
                                            SteadyClock::time_point now) {
    // Rounded up: a wait of zero would mean no limit to the line reader.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now);
    return std::max(left, std::chrono::milliseconds(1));
}

// Counts one request that ran on the database, with its time, when it ends.
class CountedRequest {
public:
    CountedRequest(GatewayMetrics& metrics, GatewayMetrics::Statement kind)
        : metrics_(metrics), kind_(kind), started_(SteadyClock::now()) {}
    ~CountedRequest() { metrics_.statement(kind_, SteadyClock::now() - started_); }
    CountedRequest(const CountedRequest&) = delete;
    CountedRequest& operator=(const CountedRequest&) = delete;

private:
    GatewayMetrics& metrics_;
    GatewayMetrics::Statement kind_;
    SteadyClock::time_point started_;
};

}  // namespace

Session::Session(base::TcpSocket socket, std::shared_ptr<const GatewaySnapshot> snapshot,
                 LoginThrottle& logins, WarningLimiter& warnings, GatewayMetrics& metrics,
                 Admission admit, std::unique_ptr<base::TlsStream> tls,
                 SteadyClock::time_point connectedAt)
    : socket_(std::move(socket)),
      tls_(std::move(tls)),
      snapshot_(std::move(snapshot)),
      config_(snapshot_->config),
      sources_(snapshot_->sources),
      metrics_(metrics),
      reader_(socket_.fd(), config_.maxStatementBytes, tls_.get()),
      codec_(config_.encoding),
      answers_(socket_.fd(), codec_, tls_.get()),
      peer_(socket_.peerName()),
      address_(socket_.peerAddress()),
      logins_(logins),
      warnings_(warnings),
      admit_(std::move(admit)),
      loginDeadline_(connectedAt + config_.loginTimeout),
      lastRequestEnd_(SteadyClock::now()) {}

Session::~Session() = default;

void Session::recordLogin(bool admitted) {
    if (admitted) {
        logins_.succeeded(address_);
    } else {
        logins_.failed(address_, LoginThrottle::Clock::now());
    }
}

void Session::stop(const char* reason) noexcept {
    stopReason_ = reason;
    stopped_ = true;
    socket_.shutdownBoth();
    std::lock_guard lock(runningMutex_);
    if (running_ && database_) {
        database_->cancel();
    }
}

bool Session::runningStatement() {
    std::lock_guard lock(runningMutex_);
    return running_;
}

// Makes the session's current statement known to stop() for as long as it runs.
class Session::RunningStatement {
public:
    explicit RunningStatement(Session& session) : session_(session) {
        std::lock_guard lock(session_.runningMutex_);
        session_.running_ = true;
    }
    ~RunningStatement() {
        std::lock_guard lock(session_.runningMutex_);
        session_.running_ = false;
    }
    RunningStatement(const RunningStatement&) = delete;
    RunningStatement& operator=(const RunningStatement&) = delete;

private:
    Session& session_;
};

void Session::run() {
    spdlog::info("session {}: opened{}", peer_, tls_ ? " over " + tls_->version() : "");
    std::uint64_t countedIn = 0;
    std::uint64_t countedOut = 0;
    const auto countBytes = [&] {
        metrics_.bytes(reader_.received() - countedIn, answers_.sent() - countedOut);
        countedIn = reader_.received();
        countedOut = answers_.sent();
    };
    std::string line;
    for (bool going = true; going; countBytes()) {
        switch (readLine(line)) {
            case LineReader::Status::TimedOut:
                going = false;
                continue;
            case LineReader::Status::Closed:
                if (!reader_.error().empty()) {
                    endReason_ = "connection lost: " + reader_.error();
                }
                going = false;
                continue;
            case LineReader::Status::TooLong:
                going = answers_.sendError(fmt::format("request line longer than {} bytes refused",
                                                       config_.maxStatementBytes));
                continue;
            case LineReader::Status::Line:
                break;
        }
        const std::optional<std::string> text = codec_.toInternal(line);
        if (!text) {
            going = answers_.sendError(
                fmt::format("the request line is not valid {} text", codec_.charset()));
            continue;
        }
        if (!RequestLine::passable(*text)) {
            going = answers_.sendError("a request line holding a NUL byte is refused");
            continue;
        }
        const RequestLine request = RequestLine::parse(*text);
        if (request.kind == RequestLine::Kind::Blank) {
            continue;
        }
        if (request.kind == RequestLine::Kind::Request && request.command == "$cancel") {
            // A cancel that cancelled, or came after its statement had ended: the client
            // waits for no answer to it.
            continue;
        }
        if (request.kind == RequestLine::Kind::NotARequest) {
            // Only a statement that holds a line break gets here (its rest arrives as lines of
            // their own). Answering them would shift every later answer by one, so they are
            // dropped; the statement's first line has had its answer.
            warnings_.warn(fmt::format("session {}: ignored a line that is not a request", peer_));
            continue;
        }
        going = handle(request.command);
        lastRequestEnd_ = SteadyClock::now();
    }
    if (stopped_) {
        const char* reason = stopReason_;
        endReason_ = reason != nullptr ? reason : "the gateway is stopping";
    } else if (answers_.failed()) {
        endReason_ = "connection lost: " + answers_.error();
    }
    const std::string who = who_.empty() ? std::string() : " " + who_;
    disconnectDatabase();
    if (tls_ && !answers_.failed()) {
        tls_->shutdown();
    }
    spdlog::info("session {}:{} closed ({})", peer_, who, logText(endReason_));
}

LineReader::Status Session::readLine(std::string& line) {
    const SteadyClock::time_point started = SteadyClock::now();
    std::chrono::milliseconds idle = config_.idleTimeout;
    for (;;) {
        SteadyClock::time_point deadline = SteadyClock::time_point::max();
        if (!loggedIn_) {
            deadline = loginDeadline_;
        }
        const bool idleTransaction =
            database_ && transactionUsed_ && config_.idleInTransactionTimeout.count() > 0;
        const SteadyClock::time_point transactionLimit =
            lastRequestEnd_ + config_.idleInTransactionTimeout;
        if (idleTransaction) {
            deadline = std::min(deadline, transactionLimit);
        }
        const LineReader::Status status = reader_.readLine(line, idle, deadline);
        if (status != LineReader::Status::TimedOut) {
            return status;
        }
        const SteadyClock::time_point now = SteadyClock::now();
        if (!loggedIn_ && now >= loginDeadline_) {
            endReason_ = fmt::format("not logged in within {} ms (login_timeout_s)",
                                     config_.loginTimeout.count());
            return status;
        }
        if (!idleTransaction || now < transactionLimit) {
            endReason_ = "idle for too long";
            return status;
        }
        if (!endIdleTransaction()) {
            return status;
        }
        // The idle time-out still counts from the start of the wait.
        if (config_.idleTimeout.count() > 0) {
            idle = millisecondsUntil(started + config_.idleTimeout, now);
        }
    }
}

bool Session::endIdleTransaction() {
    transactionUsed_ = false;
    // What cannot be told is taken for writes: the session ends rather than lose them unseen.
    TransactionState state = TransactionState::Writes;
    try {
        state = database_->transactionState();
    } catch (const DatabaseError& error) {
        warnings_.warn(fmt::format("session {}: {}: the transaction's state is unknown: {}", peer_,
                                   who_, logText(error.what())));
    }
    if (state == TransactionState::None) {
        return true;
    }
    try {
        database_->rollback();
    } catch (const DatabaseError& error) {
        endReason_ = fmt::format("idle in a transaction, whose rollback failed: {}", error.what());
        return false;
    }
    const auto idleMs = config_.idleInTransactionTimeout.count();
    if (state == TransactionState::Reads) {
        spdlog::info(
            "session {}: {}: idle for {} ms in a transaction that only read: rolled back, the "
            "session goes on",
            peer_, who_, idleMs);
        return true;
    }
    spdlog::warn(
        "session {}: {}: idle for {} ms in a transaction that wrote: rolled back, its changes "
        "are lost, and the session ended (idle_in_transaction_timeout_s)",
        peer_, who_, idleMs);
    endReason_ = "idle in a transaction that wrote; rolled back";
    return false;
}

bool Session::handle(std::string_view command) {
    if (command == "$ncon") {
        if (const std::optional<std::string> line =
                readArgument("credentials line", FailureForm::Connect)) {
            connect(*line);
        }
        return !ending_ && !answers_.failed();
    }
    if (command == "$dis") {
        endReason_ = "disconnected by the client";
        return false;
    }
    if (command == "$tran1" || command == "$tran2" || command == "$shtables") {
        // "$tran1" and "$shtables" answer in row layout, their failures too.
        const FailureForm form = command == "$tran2" ? FailureForm::Plain : FailureForm::Rows;
        const std::optional<std::string> argument =
            readArgument(command == "$shtables" ? "table pattern" : "statement", form);
        if (!argument) {
            return !ending_ && !answers_.failed();
        }
        if (!database_) {
            return sendFailure("not connected: send $ncon with user/password@data-source first",
                               form);
        }
        // Whether the transaction held earlier work when this statement began, so that a
        // cancel that took it away can say so.
        earlierWork_ = std::exchange(transactionUsed_, true);
        const CountedRequest counted(metrics_,
                                     command == "$tran1"   ? GatewayMetrics::Statement::Tran1
                                     : command == "$tran2" ? GatewayMetrics::Statement::Tran2
                                                           : GatewayMetrics::Statement::Command);
        try {
            if (command == "$shtables") {
                listTables(*argument);
            } else {
                runStatement(*argument,
                             command == "$tran1" ? AnswerLayout::Rows : AnswerLayout::Plain);
            }
        } catch (const std::bad_alloc&) {
            // Before the answer began (a failure within it is its last row): the session ends,
            // the other sessions go on.
            endReason_ = "out of memory while running a statement";
            warnings_.warn(fmt::format("session {}: {}: out of memory", peer_, who_));
            sendFailure(kOutOfMemory, form);
            return false;
        }
        return !ending_ && !answers_.failed();
    }
    if (command == "$commit" || command == "$roll") {
        if (!database_) {
            return answers_.sendError(
                "not connected: send $ncon with user/password@data-source first");
        }
        const CountedRequest counted(metrics_, GatewayMetrics::Statement::Command);
        try {
            transactionUsed_ = false;
            if (command == "$commit") {
                database_->commit();
                return answers_.sendPlain({"committed"});
            }
            database_->rollback();
            return answers_.sendPlain({"rolled back"});
        } catch (const DatabaseError& error) {
            return answers_.sendError(error.what());
        }
    }
    if (command == "$reado" || command == "$readw") {
        if (!database_) {
            return answers_.sendError(
                "not connected: send $ncon with user/password@data-source first");
        }
        const CountedRequest counted(metrics_, GatewayMetrics::Statement::Command);
        setReadOnly(command == "$reado");
        return !answers_.failed();
    }
    return answers_.sendError(fmt::format("unknown command {}", command));
}

bool Session::sendFailure(std::string_view reason, FailureForm form) {
    switch (form) {
        case FailureForm::Connect:
            return answers_.sendPlain({"ERROR", std::string(reason)});
        case FailureForm::Rows:
            return answers_.sendFailure(reason, AnswerLayout::Rows);
        case FailureForm::Plain:
            break;
    }
    return answers_.sendError(reason);
}

std::optional<std::string> Session::readArgument(const char* what, FailureForm form) {
    std::string line;
    switch (readLine(line)) {
        case LineReader::Status::Line:
            break;
        case LineReader::Status::TooLong:
            sendFailure(
                fmt::format("{} longer than {} bytes refused", what, config_.maxStatementBytes),
                form);
            return std::nullopt;
        case LineReader::Status::TimedOut:
            ending_ = true;
            return std::nullopt;
        case LineReader::Status::Closed:
            if (!reader_.error().empty()) {
                endReason_ = "connection lost: " + reader_.error();
            }
            ending_ = true;
            return std::nullopt;
    }
    std::optional<std::string> text = codec_.toInternal(line);
    if (!text || !RequestLine::passable(*text)) {
        const std::string reason =
            text ? fmt::format("a {} holding a NUL byte is refused", what)
                 : fmt::format("the {} is not valid {} text", what, codec_.charset());
        sendFailure(reason, form);
        return std::nullopt;
    }
    return text;
}

void Session::connect(const std::string& credentialsLine) {
    disconnectDatabase();
    const std::optional<Credentials> credentials = Credentials::parse(credentialsLine);
    if (!credentials) {
        metrics_.loginRefused(GatewayMetrics::LoginRefusal::Malformed);
        warnings_.warn(
            fmt::format("session {}: credentials line without user/password@data-source", peer_));
        answers_.sendPlain({"ERROR", "the credentials line must read user/password@data-source"});
        return;
    }
    // Client text in a log line: escaped so that it can never forge a line of its own.
    const std::string who = logText(credentials->user + "@" + credentials->dsn);
    const auto found = sources_.find(credentials->dsn);
    if (found == sources_.end()) {
        // Connection strings and attributes from the client (DRIVER=..., FILEDSN=...) end
        // here too: only the names of the configured data sources are accepted.
        metrics_.loginRefused(GatewayMetrics::LoginRefusal::UnknownSource);
        warnings_.warn(fmt::format("session {}: {} refused: unknown data source", peer_, who));
        answers_.sendPlain({"ERROR", "unknown data source"});
        return;
    }
    const DataSource& source = found->second;
    // Logins that the gateway or the database checks wait their turn after failed ones of
    // the same address.
    const bool checked = source.users || source.databaseChecksLogin();
    if (checked && !logins_.awaitTurn(address_)) {
        metrics_.loginRefused(GatewayMetrics::LoginRefusal::Throttled);
        warnings_.warn(fmt::format(
            "session {}: {} refused unchecked: too many failed logins from this address or its "
            "network",
            peer_, who));
        answers_.sendPlain({"ERROR", "login refused for data source " + credentials->dsn});
        return;
    }
    if (source.users) {
        const bool admitted = source.users->admits(credentials->user, credentials->password);
        recordLogin(admitted);
        if (!admitted) {
            metrics_.loginRefused(GatewayMetrics::LoginRefusal::Password);
            // The answer and the log say the same whether the name or the password was wrong,
            // so that neither tells a guesser which user names exist.
            warnings_.warn(fmt::format(
                "session {}: {} refused: user name or password does not match", peer_, who));
            answers_.sendPlain({"ERROR", "login refused for data source " + credentials->dsn});
            return;
        }
    }
    std::unique_ptr<BackendConnection> connection;
    try {
        connection = openConnection(source, config_, credentials->user, credentials->password);
    } catch (const DatabaseError& error) {
        // SQLSTATE class 28: the database refused the user name or the password.
        if (source.databaseChecksLogin()) {
            if (error.sqlState().rfind("28", 0) == 0) {
                recordLogin(false);
            } else {
                logins_.undecided(address_);
            }
        }
        metrics_.loginRefused(GatewayMetrics::LoginRefusal::Database);
        warnings_.warn(
            fmt::format("session {}: {} failed to connect: {}", peer_, who, logText(error.what())));
        answers_.sendPlain({"ERROR", error.what()});
        return;
    }
    if (source.databaseChecksLogin()) {
        recordLogin(true);
    }
    if (!loggedIn_ && admit_) {
        if (const std::string refusal = admit_(); !refusal.empty()) {
            metrics_.loginRefused(GatewayMetrics::LoginRefusal::Busy);
            warnings_.warn(fmt::format("session {}: {} refused: {}", peer_, who, refusal));
            answers_.sendPlain({"ERROR", refusal});
            endReason_ = refusal;
            ending_ = true;
            return;
        }
    }
    metrics_.loginAccepted();
    loggedIn_ = true;
    transactionUsed_ = false;
    {
        std::lock_guard lock(runningMutex_);
        database_ = std::move(connection);
    }
    who_ = who;
    spdlog::info("session {}: {} connected ({} {})", peer_, who_, logText(database_->dbmsName()),
                 logText(database_->dbmsVersion()));
    answers_.sendPlain(
        {fmt::format("connected to {} ({} {}){}", credentials->dsn, database_->dbmsName(),
                     database_->dbmsVersion(), kCancelOffer)});
}

void Session::disconnectDatabase() {
    if (!database_) {
        return;
    }
    try {
        database_->rollback();
    } catch (const DatabaseError& error) {
        warnings_.warn(fmt::format("session {}: {}: {}", peer_, who_, logText(error.what())));
    }
    {
        std::lock_guard lock(runningMutex_);
        database_.reset();
    }
    spdlog::info("session {}: {} disconnected, work not committed rolled back", peer_, who_);
    who_.clear();
}

std::string Session::lostTransactionNote() {
    // SQLite rolls back the whole transaction when a statement that writes is interrupted; a
    // transaction that had earlier work and now holds none has lost it.
    if (!earlierWork_ || !database_) {
        return {};
    }
    try {
        if (database_->transactionState() == TransactionState::None) {
            return "; the database rolled back the transaction with it, the session's earlier "
                   "work not committed included";
        }
    } catch (const DatabaseError&) {
        // What cannot be told is not claimed.
    }
    return {};
}

StatementWatch::CancelBy Session::cancelBy() const {
    // Over TLS the bytes of the cancel line cannot be read from outside the session's thread.
    return tls_ ? StatementWatch::CancelBy::AnyInput : StatementWatch::CancelBy::Line;
}

std::string Session::failureReason(const DatabaseError& error, const StatementWatch::Entry& watch) {
    // Cancelled by stop(): the gateway is stopping, or closed the connection to make room.
    if (stopped_ && watch.verdict() == StatementWatch::Verdict::None) {
        metrics_.cancelled();
    }
    switch (watch.verdict()) {
        case StatementWatch::Verdict::TimedOut:
            metrics_.timedOut();
            return fmt::format(
                "[HYT00] the statement ran longer than the gateway's limit of {} ms "
                "(statement_timeout_s) and was cancelled{}",
                config_.statementTimeout.count(), lostTransactionNote());
        case StatementWatch::Verdict::Cancelled:
            metrics_.cancelled();
            return std::string(kCancelledByClient) + lostTransactionNote();
        case StatementWatch::Verdict::ClientGone:
            metrics_.cancelled();
            // Nobody reads the answer: the session ends and rolls back.
            endReason_ = "connection lost while a statement ran; the statement was cancelled";
            ending_ = true;
            break;
        case StatementWatch::Verdict::None:
            break;
    }
    return error.what();
}

bool Session::cancelledBeforeStart(AnswerLayout layout) {
    // The cancel came with the request, or right after it, and was read ahead with it: the
    // watch cannot see it on the connection.
    if (!reader_.holdsLine("$cancel")) {
        return false;
    }
    metrics_.cancelled();
    answers_.sendFailure(kCancelledByClient, layout);
    return true;
}

void Session::runStatement(const std::string& sql, AnswerLayout layout) {
    if (cancelledBeforeStart(layout)) {
        return;
    }
    const RunningStatement running(*this);
    const StatementWatch::Entry watch(socket_.fd(), config_.statementTimeout, *database_,
                                      cancelBy());
    BackendResult* result = nullptr;
    try {
        result = &database_->run(sql);
    } catch (const DatabaseError& error) {
        answers_.sendFailure(failureReason(error, watch), layout);
        return;
    }
    if (result->hasRows()) {
        streamRows(*result, layout, watch);
        return;
    }
    const std::int64_t changed = result->changedRows();
    result->close();
    const std::string message =
        changed >= 0 ? fmt::format("{} {} affected", changed, changed == 1 ? "row" : "rows")
                     : std::string("done");
    answers_.sendOutcome(message, layout);
}

void Session::listTables(const std::string& pattern) {
    const std::string_view wanted = RequestLine::trim(pattern);
    if (cancelledBeforeStart(AnswerLayout::Rows)) {
        return;
    }
    const RunningStatement running(*this);
    const StatementWatch::Entry watch(socket_.fd(), config_.statementTimeout, *database_,
                                      cancelBy());
    BackendResult* result = nullptr;
    try {
        result = &database_->listTables(wanted.empty() ? "%" : wanted);
    } catch (const DatabaseError& error) {
        answers_.sendFailure(failureReason(error, watch), AnswerLayout::Rows);
        return;
    }
    streamRows(*result, AnswerLayout::Rows, watch);
}

void Session::streamRows(BackendResult& result, AnswerLayout layout,
                         const StatementWatch::Entry& watch) {
    RowAnswer answer(answers_, result.columnNames(), layout,
                     {config_.maxAnswerRows, config_.maxAnswerBytes});
    const std::size_t columns = result.columnNames().size();
    try {
        while (!answers_.failed() && result.next()) {
            std::optional<std::string> notice = answer.limitReached();
            // Each value goes from the backend to the answer in pieces.
            for (std::size_t column = 0; !notice && column < columns; ++column) {
                answer.endValue(result.value(column, answer) == ValueType::Null);
                if (answer.rowTooLong()) {
                    notice = answer.limitReached();
                }
            }
            if (notice) {
                warnings_.warn(fmt::format("session {}: {}: {}", peer_, who_, *notice));
                answer.cut(*notice);
                break;
            }
            answer.endRow();
        }
    } catch (const DatabaseError& error) {
        // The heading has gone out: the failure becomes a last row, so that the answer keeps
        // its layout and still tells what happened.
        const std::string reason = failureReason(error, watch);
        warnings_.warn(fmt::format("session {}: {}: {}", peer_, who_, logText(reason)));
        answer.fail(reason);
    } catch (const std::bad_alloc&) {
        // What the answer held is freed by now; the session cannot be trusted to go on with
        // less memory than it needed, so it ends after telling its client why.
        endReason_ = "out of memory while answering a statement";
        ending_ = true;
        warnings_.warn(fmt::format("session {}: {}: out of memory while answering", peer_, who_));
        answer.fail(kOutOfMemory);
    }
    result.close();
    answer.finish();
}

void Session::setReadOnly(bool readOnly) {
    try {
        database_->setReadOnly(readOnly);
    } catch (const DatabaseError& error) {
        answers_.sendError(error.what());
        return;
    }
    answers_.sendPlain({readOnly ? "read-only" : "read-write"});
}

}  // namespace gateway
