#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/tcp_socket.h"
#include "base/tls_stream.h"
#include "gateway/auth/login_throttle.h"
#include "gateway/backend/backend.h"
#include "gateway/config/gateway_config.h"
#include "gateway/log/log_text.h"
#include "gateway/server/gateway_metrics.h"
#include "gateway/server/gateway_snapshot.h"
#include "gateway/server/statement_watch.h"
#include "gateway/wire/answer_layout.h"
#include "gateway/wire/answer_writer.h"
#include "gateway/wire/line_reader.h"
#include "gateway/wire/wire_codec.h"

namespace gateway {

// Session serves one client on its session connection: it reads request lines, runs them
// against the database the client connected to, and writes one answer per request (none for
// "$dis"). Everything the session runs is one transaction until the client commits; whatever
// is not committed when the session ends, for any reason, is rolled back.
//
// Answers are a count line, body lines and the terminator line "$ENDLINE$" (AnswerWriter).
// Results stream in the layout their request asks for (AnswerLayout, RowAnswer); the commands
// answer one line per message. A failure is "ERROR [SQLSTATE] message", in the layout its
// request asks for (for "$tran1" and "$shtables" the heading of an answer without columns, or
// a last row when the rows have begun), and the session goes on.
//
// Until its client has logged in, a connection is not yet a session of the gateway's count:
// it must log in within the login time-out (blank lines and failed logins do not extend it),
// and a login only makes it a session when the gateway admits it (admit() answers the reason
// when the sessions are full; the connect answer is then "ERROR" and that reason, and the
// connection ends).
//
// A session idle inside a transaction for the idle-in-transaction time-out has the
// transaction rolled back: when it only read, the session goes on (nothing is lost, and a
// SQLite source's WAL can restart); when it wrote, the session ends with a log line, its
// client finding the connection closed, as PostgreSQL ends such a session. A client waits for
// no answer while it is idle, so no answer could tell it without shifting every later one.
//
// While a statement runs or its answer streams, the client may ask for its cancel with the
// line "$cancel" (the connect answer offers it: its line ends in kCancelOffer); the statement
// is then answered "[HY008]" and the session and its transaction go on (SQLite takes the whole
// transaction with a statement that writes, and the answer then says so). A "$cancel" read
// between requests (one that came too late, or the one that cancelled) has no answer.
//
// The session runs on its own thread (run()); stop() may be called from any other thread and
// makes run() return soon, rolling back. The session holds the configuration and the data
// sources it started with (a snapshot of the gateway's), whatever reloads come later.
class Session {
public:
    // How the connect answer's line ends when the gateway honours "$cancel"; a client that
    // does not look for it sees one line of text as before.
    static constexpr std::string_view kCancelOffer = " [$cancel]";

    // Called on the session's thread when a login succeeded: the reason it is refused, or an
    // empty text when the connection now counts as a session.
    using Admission = std::function<std::string()>;

    // logins slows down password guessing from the client's address; warnings limits the
    // session's warnings in the log; metrics counts what it does. All three outlive the
    // session. tls, when given, is the TLS connection over socket, its handshake done: every
    // byte then goes through it. connectedAt, when the client connected, starts the login
    // time-out (so that a TLS handshake counts against it).
    Session(base::TcpSocket socket, std::shared_ptr<const GatewaySnapshot> snapshot,
            LoginThrottle& logins, WarningLimiter& warnings, GatewayMetrics& metrics,
            Admission admit = {}, std::unique_ptr<base::TlsStream> tls = nullptr,
            std::chrono::steady_clock::time_point connectedAt = std::chrono::steady_clock::now());
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Session(Session&&) = delete;
    Session& operator=(Session&&) = delete;

    void run();
    // Ends the session soon: wakes a blocked read or write and cancels a running statement.
    // reason, a text that outlives the session, is logged as why it ended (by default, that
    // the gateway is stopping).
    void stop(const char* reason = nullptr) noexcept;
    // True while a statement of the client's is running (for the gateway's tests and logs).
    bool runningStatement();

private:
    class RunningStatement;

    // How a failure is answered: as the connect answer ("ERROR", then the reason), or in
    // the layout of the request (AnswerWriter::sendFailure).
    enum class FailureForm { Connect, Plain, Rows };

    bool handle(std::string_view command);
    // A login that the gateway or the database decided, for the throttle.
    void recordLogin(bool admitted);
    // Reads the next line within the session's time-outs; an idle transaction met on the way
    // is dealt with. TimedOut (with endReason_ set) when the session is to end.
    LineReader::Status readLine(std::string& line);
    // The idle-in-transaction time-out has run out: rolls back; false when the session ends.
    bool endIdleTransaction();
    bool sendFailure(std::string_view reason, FailureForm form);
    // Reads the line that follows a command; a line that cannot be used is answered in form.
    std::optional<std::string> readArgument(const char* what, FailureForm form);
    void connect(const std::string& credentialsLine);
    void runStatement(const std::string& sql, AnswerLayout layout);
    void listTables(const std::string& pattern);
    // Streams a result: the heading of the column names, then every row, in the layout asked
    // for; the result is closed at the end.
    void streamRows(BackendResult& result, AnswerLayout layout, const StatementWatch::Entry& watch);
    // The reason a failed statement is answered with: the database's, or the watch's when
    // it cancelled the statement (a client that left also ends the session).
    std::string failureReason(const DatabaseError& error, const StatementWatch::Entry& watch);
    // How this session's client asks for a cancel while a statement runs.
    StatementWatch::CancelBy cancelBy() const;
    // A "$cancel" read ahead with the request: answers the statement as cancelled, in layout,
    // without running it.
    bool cancelledBeforeStart(AnswerLayout layout);
    // After a cancel: a note that the database took the transaction's earlier work with the
    // statement, or an empty text.
    std::string lostTransactionNote();
    void setReadOnly(bool readOnly);
    void disconnectDatabase();

    base::TcpSocket socket_;
    std::unique_ptr<base::TlsStream> tls_;
    std::shared_ptr<const GatewaySnapshot> snapshot_;
    const GatewayConfig& config_;
    const std::map<std::string, DataSource>& sources_;
    GatewayMetrics& metrics_;
    LineReader reader_;
    WireCodec codec_;
    AnswerWriter answers_;
    std::string peer_;
    // The client's numeric address, under which its failed logins count.
    std::string address_;
    LoginThrottle& logins_;
    WarningLimiter& warnings_;
    // The open database connection; replaced under runningMutex_, for stop().
    std::unique_ptr<BackendConnection> database_;
    // user@dsn of the open database connection, for the logs.
    std::string who_;
    std::string endReason_ = "closed by the client";
    Admission admit_;
    // Set once a login has been admitted; before that the login deadline bounds every read.
    bool loggedIn_ = false;
    std::chrono::steady_clock::time_point loginDeadline_;
    // A statement has run since the transaction began, so that it may hold reads or writes,
    // and when the session's last request ended.
    bool transactionUsed_ = false;
    // The transaction had been used already when the running statement began.
    bool earlierWork_ = false;
    std::chrono::steady_clock::time_point lastRequestEnd_;
    // The client is gone or silent for too long: the session ends after the current request.
    bool ending_ = false;
    // Whether a statement runs, for stop() to cancel it from another thread.
    std::mutex runningMutex_;
    bool running_ = false;
    std::atomic<bool> stopped_ = false;
    std::atomic<const char*> stopReason_ = nullptr;
};

}  // namespace gateway
