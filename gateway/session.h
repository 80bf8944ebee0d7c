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

#include "gateway/gateway_config.h"
#include "gateway/line_reader.h"
#include "gateway/line_writer.h"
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
// Answers are a count line, body lines and the terminator line "$ENDLINE$". Results stream:
// their count line is -1 and rows are written as they are fetched. Row layout (for "$tran1"
// and "$shtables"): a heading line, the column count, then the values row after row, each
// written by WireFormat::value. Plain answers ("$tran2" and the commands): one line per
// message, or for a query a heading, one line per row with the values joined by ", ", and the
// number of rows, "(2 rows)".
// A failure is a plain answer "ERROR [SQLSTATE] message", and the session goes on.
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
    enum class Layout { Rows, Plain };
    class RunningStatement;

    bool handle(std::string_view command);
    std::optional<std::string> readArgument(const char* what);
    void connect(const std::string& credentialsLine);
    void runStatement(const std::string& sql, Layout layout);
    void runStatementOnce(const std::string& sql, Layout layout);
    void listTables(const std::string& pattern);
    // Streams the current result: heading (already escaped), then the given result columns
    // of every row, in the layout asked for.
    void streamRows(OdbcStatement& statement, const std::string& heading,
                    const std::vector<SQLUSMALLINT>& sourceColumns, Layout layout);
    void setAccessMode(AccessMode mode);
    void disconnectDatabase();

    bool sendPlain(const std::vector<std::string>& lines);
    bool sendError(std::string_view reason);
    bool writeText(std::string_view line);
    bool writeEncoded(std::string_view utf8);
    bool endAnswer();

    Socket socket_;
    const GatewayConfig& config_;
    const std::map<std::string, DataSource>& sources_;
    LineReader reader_;
    LineWriter writer_;
    WireCodec codec_;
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
