#pragma once

#include <sql.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/answer_layout.h"
#include "gateway/answer_writer.h"
#include "gateway/gateway_config.h"
#include "gateway/line_reader.h"
#include "gateway/odbc_connection.h"
#include "gateway/socket.h"
#include "gateway/wire_codec.h"

namespace gateway {

class OdbcStatement;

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
// The session runs on its own thread (run()); stop() may be called from any other thread and
// makes run() return soon, rolling back. The configuration and the data sources belong to the
// gateway and outlive the session.
class Session {
public:
    Session(Socket socket, const GatewayConfig& config,
            const std::map<std::string, DataSource>& sources);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Session(Session&&) = delete;
    Session& operator=(Session&&) = delete;

    void run();
    // Ends the session soon: wakes a blocked read or write and cancels a running statement.
    void stop() noexcept;
    // True while a statement of the client's is running (for the gateway's tests and logs).
    bool runningStatement();

private:
    class RunningStatement;

    // How a failure is answered: as the connect answer ("ERROR", then the reason), or in
    // the layout of the request (AnswerWriter::sendFailure).
    enum class FailureForm { Connect, Plain, Rows };

    bool handle(std::string_view command);
    bool sendFailure(std::string_view reason, FailureForm form);
    // Reads the line that follows a command; a line that cannot be used is answered in form.
    std::optional<std::string> readArgument(const char* what, FailureForm form);
    void connect(const std::string& credentialsLine);
    void runStatement(const std::string& sql, AnswerLayout layout);
    void runStatementOnce(const std::string& sql, AnswerLayout layout);
    void listTables(const std::string& pattern);
    // Streams the current result: the heading of the column names, then the given result
    // columns (one for each name) of every row, in the layout asked for.
    void streamRows(OdbcStatement& statement, const std::vector<std::string>& names,
                    const std::vector<SQLUSMALLINT>& sourceColumns, AnswerLayout layout);
    void setAccessMode(AccessMode mode);
    void disconnectDatabase();

    Socket socket_;
    const GatewayConfig& config_;
    const std::map<std::string, DataSource>& sources_;
    LineReader reader_;
    WireCodec codec_;
    AnswerWriter answers_;
    std::string peer_;
    std::optional<OdbcConnection> database_;
    // user@dsn of the open database connection, for the logs.
    std::string who_;
    std::string endReason_ = "closed by the client";
    // The client is gone or silent for too long: the session ends after the current request.
    bool ending_ = false;
    // The last statement failed (before or while its rows were streamed).
    bool statementFailed_ = false;
    // The statement being run, for stop() to cancel from another thread.
    std::mutex runningMutex_;
    SQLHSTMT running_ = nullptr;
    std::atomic<bool> stopped_ = false;
};

}  // namespace gateway
