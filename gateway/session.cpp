/*
 * Runs the request loop of one client and carries each request through to its answer. run() reads
 * a line, converts it to internal text and hands the first word to handle(), which fetches a
 * second line through readArgument() for the commands that need one. Statements and table lists
 * open an OdbcStatement, register it for stop() and stream their rows through streamRows(); the
 * short answers go through sendPlain() and sendError(). The session's thread does all this alone
 * except for stop() and runningStatement(), which share running_ with it under runningMutex_. Most
 * steps return false once the session should end.
 */
#include "gateway/session.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>

#include "gateway/credentials.h"
#include "gateway/odbc_error.h"
#include "gateway/odbc_statement.h"
#include "gateway/wire_format.h"

namespace gateway {

namespace {

// The six characters that std::isspace accepts in the C locale, listed so that trimming does not
// depend on a locale.
constexpr std::string_view kBlanks = " \t\r\n\f\v";

// Returns a view into text, so the caller keeps the text alive. Blank or empty input gives an
// empty view.
std::string_view trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    // A character that is not blank exists here, so find_last_not_of cannot return npos. For " ab
    // " first is 1 and last is 2, which gives a length of 2 - 1 + 1 = 2.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Expects trimmed text: a leading blank would give an empty word. Without any blank find_first_of
// returns npos and substr keeps the whole text.
std::string_view firstWord(std::string_view text) {
    return text.substr(0, text.find_first_of(kBlanks));
}

// The separator depends on what has been gathered, not on the position, so empty parts at the
// front take none: {"", "x"} gives "x", while {"a", "", "b"} gives "a, , b".
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) {
            out.append(", ");
        }
        out.append(part);
    }
    return out;
}

// True for a statement that ends the transaction by itself, in SQL.
bool endsTransaction(std::string_view sql) {
    std::string word(firstWord(trim(sql)));
    // The word is lowered so that "COMMIT WORK" matches as "commit". Taking each character as
    // unsigned char matters for bytes above 127, which std::tolower must not get as negative
    // values.
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return word == "commit" || word == "end" || word == "rollback";
}

// Client text in a log line: escaped so that it can never forge a line of its own.
std::string forLog(std::string_view text) {
    return WireFormat::text(text);
}

}  // namespace

// reader_ and writer_ take their descriptor from socket_, not from the parameter, which has been
// moved from by then; this relies on socket_ being declared before them. The peer's name is
// fetched now so that log lines can still use it after the connection is gone.
Session::Session(Socket socket, const GatewayConfig& config,
                 const std::map<std::string, DataSource>& sources)
    : socket_(std::move(socket)),
      config_(config),
      sources_(sources),
      reader_(socket_.fd(), config.maxStatementBytes),
      writer_(socket_.fd()),
      codec_(config.encoding),
      peer_(socket_.peerName()) {}

Session::~Session() = default;

// stopped_ is set before the shutdown wakes the session's thread, so that run() already sees it
// when it picks the reason for the log.
void Session::stop() noexcept {
    stopped_ = true;
    socket_.shutdownBoth();
    // The lock is held across SQLCancel: RunningStatement's destructor needs it too, so the handle
    // cannot be freed while the cancel uses it.
    std::lock_guard lock(runningMutex_);
    if (running_ != nullptr) {
        // ODBC allows this one call from another thread; SQLite's driver interrupts the query.
        SQLCancel(running_);
    }
}

bool Session::runningStatement() {
    std::lock_guard lock(runningMutex_);
    return running_ != nullptr;
}

// Makes the session's current statement known to stop() for as long as it runs.
class Session::RunningStatement {
public:
    RunningStatement(Session& session, const OdbcStatement& statement) : session_(session) {
        std::lock_guard lock(session_.runningMutex_);
        session_.running_ = statement.handle();
    }
    // Must run before the OdbcStatement is destroyed, or stop() could cancel a freed handle. Users
    // therefore declare the statement first and this object after it, since locals are destroyed
    // in reverse order.
    ~RunningStatement() {
        std::lock_guard lock(session_.runningMutex_);
        session_.running_ = nullptr;
    }
    RunningStatement(const RunningStatement&) = delete;
    RunningStatement& operator=(const RunningStatement&) = delete;

private:
    Session& session_;
};

void Session::run() {
    spdlog::info("session {}: opened", peer_);
    std::string line;
    for (bool going = true; going;) {
        // The cases that yield no usable line use continue, which goes to the loop's condition; a
        // break would only leave the switch and treat the contents of line as a request.
        switch (reader_.readLine(line, config_.idleTimeout)) {
            case LineReader::Status::TimedOut:
                endReason_ = "idle for too long";
                going = false;
                continue;
            case LineReader::Status::Closed:
                if (!reader_.error().empty()) {
                    endReason_ = "connection lost: " + reader_.error();
                }
                going = false;
                continue;
            case LineReader::Status::TooLong:
                going = sendError(fmt::format("request line longer than {} bytes refused",
                                              config_.maxStatementBytes));
                continue;
            case LineReader::Status::Line:
                break;
        }
        // request and the command passed to handle() are views into this string, so it has to live
        // until the end of the pass.
        const std::optional<std::string> text = codec_.toInternal(line);
        if (!text) {
            going =
                sendError(fmt::format("the request line is not valid {} text", codec_.charset()));
            continue;
        }
        const std::string_view request = trim(*text);
        if (request.empty()) {
            continue;
        }
        if (request.front() != '$') {
            // Only a statement that holds a line break gets here (its rest arrives as lines of
            // their own). Answering them would shift every later answer by one, so they are
            // dropped; the statement's first line has had its answer.
            spdlog::warn("session {}: ignored a line that is not a request", peer_);
            continue;
        }
        going = handle(firstWord(request));
    }
    // Checked first because stop() shuts the socket down, which the reader or writer may then
    // report as a lost connection.
    if (stopped_) {
        endReason_ = "the gateway is stopping";
    } else if (writer_.failed()) {
        endReason_ = "connection lost: " + writer_.error();
    }
    // Copied before disconnectDatabase(), which clears who_.
    const std::string who = who_.empty() ? std::string() : " " + who_;
    disconnectDatabase();
    spdlog::info("session {}:{} closed ({})", peer_, who, endReason_);
}

// Returns whether the session goes on. A refused command or a database error is answered and keeps
// it going; "$dis", a client that is gone or silent, and a failed write end it.
bool Session::handle(std::string_view command) {
    if (command == "$ncon") {
        if (const std::optional<std::string> line = readArgument("credentials line")) {
            connect(*line);
        }
        return !ending_ && !writer_.failed();
    }
    if (command == "$dis") {
        endReason_ = "disconnected by the client";
        return false;
    }
    if (command == "$tran1" || command == "$tran2" || command == "$shtables") {
        // The argument line is read before the check for a database, so that it is used up even
        // when the command is refused. Left unread, it would be taken for the next request.
        const std::optional<std::string> argument =
            readArgument(command == "$shtables" ? "table pattern" : "statement");
        if (!argument) {
            return !ending_ && !writer_.failed();
        }
        if (!database_) {
            return sendError("not connected: send $ncon with user/password@data-source first");
        }
        if (command == "$shtables") {
            listTables(*argument);
        } else {
            runStatement(*argument, command == "$tran1" ? Layout::Rows : Layout::Plain);
        }
        return !writer_.failed();
    }
    if (command == "$commit" || command == "$roll") {
        if (!database_) {
            return sendError("not connected: send $ncon with user/password@data-source first");
        }
        try {
            if (command == "$commit") {
                database_->commit();
                return sendPlain({"committed"});
            }
            database_->rollback();
            return sendPlain({"rolled back"});
        } catch (const OdbcError& error) {
            return sendError(error.reason());
        }
    }
    if (command == "$reado" || command == "$readw") {
        if (!database_) {
            return sendError("not connected: send $ncon with user/password@data-source first");
        }
        setAccessMode(command == "$reado" ? AccessMode::ReadOnly : AccessMode::ReadWrite);
        return !writer_.failed();
    }
    return sendError(fmt::format("unknown command {}", command));
}

// Returns nothing in two situations: the line was unusable and has been answered here, so the
// session goes on, or no line came and ending_ is set without an answer. Callers must not answer
// again. The text of what also chooses the form of the error, so "credentials line" has to match
// the caller's wording exactly.
std::optional<std::string> Session::readArgument(const char* what) {
    std::string line;
    switch (reader_.readLine(line, config_.idleTimeout)) {
        case LineReader::Status::Line:
            break;
        case LineReader::Status::TooLong:
            if (std::string_view(what) == "credentials line") {
                // A failed "$ncon" is answered in two lines, "ERROR" and then the reason, where
                // the other commands put both into one.
                sendPlain({"ERROR", fmt::format("{} longer than {} bytes refused", what,
                                                config_.maxStatementBytes)});
            } else {
                sendError(fmt::format("{} longer than {} bytes refused", what,
                                      config_.maxStatementBytes));
            }
            return std::nullopt;
        case LineReader::Status::TimedOut:
            endReason_ = "idle for too long";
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
    if (!text) {
        const std::string reason =
            fmt::format("the {} is not valid {} text", what, codec_.charset());
        if (std::string_view(what) == "credentials line") {
            sendPlain({"ERROR", reason});
        } else {
            sendError(reason);
        }
        return std::nullopt;
    }
    return text;
}

// The old connection goes first, with a rollback, so a "$ncon" that is then refused leaves the
// session without a database.
void Session::connect(const std::string& credentialsLine) {
    disconnectDatabase();
    const std::optional<Credentials> credentials = Credentials::parse(credentialsLine);
    if (!credentials) {
        spdlog::warn("session {}: credentials line without user/password@data-source", peer_);
        sendPlain({"ERROR", "the credentials line must read user/password@data-source"});
        return;
    }
    // Holds the user and the data source but never the password, since it goes into the log.
    const std::string who = forLog(credentials->user + "@" + credentials->dsn);
    const auto found = sources_.find(credentials->dsn);
    if (found == sources_.end()) {
        // Connection strings and attributes from the client (DRIVER=..., FILEDSN=...) end
        // here too: only the names of the configured data sources are accepted.
        spdlog::warn("session {}: {} refused: unknown data source", peer_, who);
        sendPlain({"ERROR", "unknown data source"});
        return;
    }
    const DataSource& source = found->second;
    // A source without a user list skips this check and leaves the decision to the database.
    if (source.users && !source.users->admits(credentials->user, credentials->password)) {
        // The answer and the log say the same whether the name or the password was wrong, so
        // that neither tells a guesser which user names exist.
        spdlog::warn("session {}: {} refused: user name or password does not match", peer_, who);
        sendPlain({"ERROR", "login refused for data source " + credentials->dsn});
        return;
    }
    try {
        // Only a DSN source passes the client's user and password on to the database; a connection
        // string is used just as configured.
        database_.emplace(
            source.kind == DataSource::Kind::OdbcDsn
                ? OdbcConnection::withDsn(source.target, credentials->user, credentials->password)
                : OdbcConnection::withConnectionString(source.target));
    } catch (const OdbcError& error) {
        spdlog::warn("session {}: {} failed to connect: {}", peer_, who, error.what());
        sendPlain({"ERROR", error.reason()});
        return;
    }
    // Set only after the connection is open, so who_ is empty whenever no database is.
    who_ = who;
    spdlog::info("session {}: {} connected ({} {})", peer_, who_, database_->dbmsName(),
                 database_->dbmsVersion());
    sendPlain({fmt::format("connected to {} ({} {})", credentials->dsn, database_->dbmsName(),
                           database_->dbmsVersion())});
}

void Session::disconnectDatabase() {
    if (!database_) {
        return;
    }
    // A failed rollback is logged and no more: the connection is closed below in any case.
    try {
        database_->rollback();
    } catch (const OdbcError& error) {
        spdlog::warn("session {}: {}: {}", peer_, who_, error.what());
    }
    database_.reset();
    spdlog::info("session {}: {} disconnected, work not committed rolled back", peer_, who_);
    who_.clear();
}

// The work is split in two so that the statement and its registration, both locals of
// runStatementOnce(), are gone before keepTransactionOpen() is called on the connection.
void Session::runStatement(const std::string& sql, Layout layout) {
    runStatementOnce(sql, layout);
    if (statementFailed_ || endsTransaction(sql)) {
        database_->keepTransactionOpen();
    }
}

void Session::runStatementOnce(const std::string& sql, Layout layout) {
    // Reset for each statement, because streamRows() may set it long after execute() has
    // succeeded.
    statementFailed_ = false;
    std::optional<OdbcStatement> statement;
    std::optional<RunningStatement> running;
    bool hasRows = false;
    try {
        statement.emplace(*database_);
        running.emplace(*this, *statement);
        hasRows = statement->execute(sql);
    } catch (const OdbcError& error) {
        statementFailed_ = true;
        sendError(error.reason());
        return;
    }
    if (hasRows) {
        std::vector<std::string> names;
        try {
            names = statement->columnNames();
        } catch (const OdbcError& error) {
            statementFailed_ = true;
            sendError(error.reason());
            return;
        }
        // Names are escaped before they are joined, as streamRows() writes its heading unescaped
        // and a line break in a name would split the heading line.
        for (std::string& name : names) {
            name = WireFormat::text(name);
        }
        std::vector<SQLUSMALLINT> columns(names.size());
        for (std::size_t index = 0; index < columns.size(); ++index) {
            // ODBC numbers result columns from 1, so two names give columns 1 and 2.
            columns[index] = static_cast<SQLUSMALLINT>(index + 1);
        }
        streamRows(*statement, joined(names), columns, layout);
        return;
    }
    const SQLLEN changed = statement->rowCount();
    // A negative count means that the driver gave none, hence "done"; otherwise 0 gives "0 rows
    // affected" and 1 gives "1 row affected".
    const std::string message =
        changed >= 0 ? fmt::format("{} {} affected", changed, changed == 1 ? "row" : "rows")
                     : std::string("done");
    if (layout == Layout::Rows) {
        // A statement without a result still answers in row layout: a heading, no columns.
        writer_.writeLine("2");
        writeEncoded(WireFormat::text(message));
        writer_.writeLine("0");
        endAnswer();
        return;
    }
    sendPlain({message});
}

void Session::listTables(const std::string& pattern) {
    const std::string_view wanted = trim(pattern);
    std::optional<OdbcStatement> statement;
    std::optional<RunningStatement> running;
    try {
        statement.emplace(*database_);
        running.emplace(*this, *statement);
        // An empty pattern line becomes "%", the ODBC pattern that matches every name.
        statement->tables(wanted.empty() ? "%" : wanted);
    } catch (const OdbcError& error) {
        sendError(error.reason());
        return;
    }
    // SQLTables answers catalog, schema, name, type and remarks; the client wants the name
    // and the type.
    streamRows(*statement, "TABLE_NAME, TABLE_TYPE", {3, 4}, Layout::Rows);
}

// Expects a heading that is already escaped, with one source column for each name in it. Failures
// while fetching are answered here and reported through statementFailed_, not thrown as OdbcError.
void Session::streamRows(OdbcStatement& statement, const std::string& heading,
                         const std::vector<SQLUSMALLINT>& sourceColumns, Layout layout) {
    const std::size_t columns = sourceColumns.size();
    writer_.resetCount();
    // The number of rows is unknown until the last fetch, so -1 stands where other answers give
    // their line count.
    writer_.writeLine("-1");
    writeEncoded(heading);
    if (layout == Layout::Rows) {
        writer_.writeLine(std::to_string(columns));
    }
    std::uint64_t rows = 0;
    bool whole = true;
    std::string value;
    std::string line;
    try {
        while (!writer_.failed() && statement.fetch()) {
            // Checked after a fetch has found another row, so a result that just fits is not cut:
            // with a limit of 2, two rows end normally and a third brings the notice. Bytes are
            // compared between rows only, so the last row sent may go past that limit. Zero turns
            // a limit off.
            if ((config_.maxAnswerRows > 0 && rows >= config_.maxAnswerRows) ||
                (config_.maxAnswerBytes > 0 && writer_.count() >= config_.maxAnswerBytes)) {
                const std::string notice =
                    fmt::format("answer cut after {} rows: the gateway's limit is {}", rows,
                                config_.maxAnswerRows > 0 && rows >= config_.maxAnswerRows
                                    ? fmt::format("{} rows", config_.maxAnswerRows)
                                    : fmt::format("{} bytes", config_.maxAnswerBytes));
                spdlog::warn("session {}: {}: {}", peer_, who_, notice);
                writeEncoded(notice);
                // In row layout each row is one line per column, so the notice counts as the first
                // value and empty lines fill the rest: two of them for three columns.
                for (std::size_t column = 1; layout == Layout::Rows && column < columns; ++column) {
                    writer_.writeLine("");
                }
                whole = false;
                break;
            }
            ++rows;
            line.clear();
            for (std::size_t column = 0; column < columns; ++column) {
                const bool present = statement.value(sourceColumns[column], value);
                std::string shown = WireFormat::value(
                    present ? std::optional<std::string_view>(value) : std::nullopt);
                if (layout == Layout::Rows) {
                    writeEncoded(shown);
                } else {
                    if (column > 0) {
                        line.append(", ");
                    }
                    line.append(shown);
                }
            }
            // In plain layout the row is gathered in line and written once complete, as one wire
            // line.
            if (layout == Layout::Plain) {
                writeEncoded(line);
            }
        }
    } catch (const OdbcError& error) {
        // The heading has gone out: the failure becomes a last row, so that the answer keeps
        // its layout and still tells what happened.
        spdlog::warn("session {}: {}: {}", peer_, who_, error.what());
        statementFailed_ = true;
        whole = false;
        writeEncoded(WireFormat::text("ERROR " + error.reason()));
        for (std::size_t column = 1; layout == Layout::Rows && column < columns; ++column) {
            writer_.writeLine("");
        }
    }
    // Plain lines end with the number of rows, counted while fetching (drivers, SQLite's among
    // them, do not know it for a query).
    if (layout == Layout::Plain && whole) {
        writer_.writeLine(fmt::format("({} {})", rows, rows == 1 ? "row" : "rows"));
    }
    endAnswer();
}

void Session::setAccessMode(AccessMode mode) {
    try {
        database_->setAccessMode(mode);
    } catch (const OdbcError& error) {
        sendError(error.reason());
        return;
    } catch (const std::runtime_error& error) {
        sendError(error.what());
        return;
    }
    sendPlain({mode == AccessMode::ReadOnly ? "read-only" : "read-write"});
}

// Converts but does not escape: text from the database or the client must have gone through
// WireFormat first.
bool Session::writeEncoded(std::string_view utf8) {
    if (codec_.passThrough()) {
        return writer_.writeLine(utf8);
    }
    return writer_.writeLine(codec_.toWire(utf8));
}

bool Session::writeText(std::string_view line) {
    // Escaping comes before the conversion because in some character sets, Shift_JIS for one, the
    // second byte of a character can equal a backslash.
    return writeEncoded(WireFormat::text(line));
}

bool Session::endAnswer() {
    writer_.writeLine(WireFormat::kTerminator);
    return writer_.flush();
}

bool Session::sendPlain(const std::vector<std::string>& lines) {
    // The count covers the body lines without the terminator. It stays right for messages that
    // hold line breaks, since writeText() escapes each one into a single line.
    writer_.writeLine(std::to_string(lines.size()));
    for (const std::string& line : lines) {
        writeText(line);
    }
    return endAnswer();
}

bool Session::sendError(std::string_view reason) {
    return sendPlain({fmt::format("ERROR {}", reason)});
}

}  // namespace gateway
