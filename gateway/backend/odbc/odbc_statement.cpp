/*
 * Runs SQL or a table listing on a statement handle borrowed from the connection and hands the
 * result out one row and one value at a time. execute() or tables() comes first and sets columns_,
 * which columnNames() relies on; fetch() then moves to a row, and value() copies one of its
 * columns into a sink in parts. Failed calls that go through check() are shown to the connection
 * before they are thrown. The destructor gives the handle back.
 */
#include "gateway/backend/odbc/odbc_statement.h"

#include <sqlext.h>

#include <cctype>
#include <cstring>
#include <string>
#include <utility>

#include "base/ascii_case.h"
#include "gateway/backend/odbc/odbc_connection.h"
#include "gateway/backend/odbc/odbc_error.h"

namespace gateway {

namespace {

// The first keyword of sql, lower case, after blanks and comments.
std::string leadingKeyword(std::string_view sql) {
    std::size_t at = 0;
    for (;;) {
        while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at]))) {
            ++at;
        }
        if (sql.substr(at, 2) == "--") {
            // Stops on the newline itself, which the blank loop skips next: for "-- a", a newline
            // and "WITH t", at goes from 0 to 4 to 5 and the word is "with".
            at = sql.find('\n', at);
        } else if (sql.substr(at, 2) == "/*") {
            at = sql.find("*/", at + 2);
            at = at == std::string_view::npos ? at : at + 2;
        } else {
            break;
        }
        // A comment that runs to the end of the text leaves no keyword. Going round again with
        // npos would make substr throw.
        if (at == std::string_view::npos) {
            return {};
        }
    }
    std::string word;
    while (at < sql.size() && std::isalpha(static_cast<unsigned char>(sql[at]))) {
        word.push_back(base::asciiLower(sql[at++]));
    }
    return word;
}

}  // namespace

OdbcStatement::OdbcStatement(const OdbcConnection& connection)
    : connection_(&connection), sqlite_(connection.isSqlite()) {
    // Comes before the borrowing: the destructor does not run when a constructor throws, so a
    // handle taken earlier would not go through returnStatement.
    connection.checkUsable();
    statement_ = connection.borrowStatement();
    connection.setRunning(statement_.get());
}

OdbcStatement::~OdbcStatement() {
    // A moved-from statement has a null connection_ and returns nothing, so the handle goes back
    // once.
    if (connection_ != nullptr) {
        connection_->returnStatement(std::move(statement_));
    }
}

// The read buffers and held_ stay behind: they are scratch space that value() fills afresh on each
// call.
OdbcStatement::OdbcStatement(OdbcStatement&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)),
      sqlite_(other.sqlite_),
      statement_(std::move(other.statement_)),
      columns_(other.columns_) {}

void OdbcStatement::check(SQLRETURN rc, const char* step) const {
    if (!SQL_SUCCEEDED(rc)) {
        // The error passes through the connection on its way out, which lets the connection mark
        // itself lost.
        throw connection_->noteFailure(
            OdbcError::fromHandle(step, SQL_HANDLE_STMT, statement_.get(), rc));
    }
}

bool OdbcStatement::execute(std::string_view sql) {
    // SQLExecDirect takes a non-const pointer, hence the copy. The length is passed along, so the
    // driver need not look for a closing NUL.
    std::string copy(sql);
    const SQLRETURN rc = SQLExecDirect(statement_.get(), reinterpret_cast<SQLCHAR*>(copy.data()),
                                       static_cast<SQLINTEGER>(copy.size()));
    // SQL_NO_DATA does not count as a success in check(), so a write that touched no row has to
    // bypass it.
    if (rc != SQL_NO_DATA) {
        check(rc, "running the statement");
    }
    // Cleared first so that a failing describe call does not leave the count of an earlier result.
    columns_ = 0;
    check(SQLNumResultCols(statement_.get(), &columns_), "describing the result");
    // A WITH statement without result columns is a write, one the driver has skipped.
    if (sqlite_ && columns_ == 0 && leadingKeyword(sql) == "with") {
        throw OdbcError("running the statement",
                        {{"HY000", 0,
                          "a write that begins with WITH is not run by the SQLite ODBC driver "
                          "when results stream; put the WITH inside the INSERT, UPDATE or "
                          "DELETE (INSERT INTO t SELECT ... FROM (WITH ... SELECT ...))"}});
    }
    return columns_ > 0;
}

void OdbcStatement::tables(std::string_view pattern) {
    std::string name(pattern);
    std::string types = "TABLE,VIEW";
    // The null catalog and schema do not narrow the search; only the name pattern and the two
    // types do.
    check(
        SQLTables(statement_.get(), nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(name.data()),
                  static_cast<SQLSMALLINT>(name.size()), reinterpret_cast<SQLCHAR*>(types.data()),
                  static_cast<SQLSMALLINT>(types.size())),
        "listing the tables");
    check(SQLNumResultCols(statement_.get(), &columns_), "describing the table list");
}

std::vector<std::string> OdbcStatement::columnNames() {
    std::vector<std::string> names;
    // ODBC counts columns from 1. With columns_ at 0 the loop does not run and the list is empty.
    for (SQLUSMALLINT column = 1; column <= columns_; ++column) {
        SQLCHAR name[512] = {};
        SQLSMALLINT length = 0;
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLSMALLINT nullable = 0;
        check(SQLDescribeCol(statement_.get(), column, name, sizeof name, &length, &type, &size,
                             &digits, &nullable),
              "describing a result column");
        names.emplace_back(reinterpret_cast<const char*>(name));
    }
    return names;
}

bool OdbcStatement::fetch() {
    const SQLRETURN rc = SQLFetch(statement_.get());
    // The end of the rows is a normal outcome, so it is picked out before check() would throw for
    // it.
    if (rc == SQL_NO_DATA) {
        return false;
    }
    check(rc, "fetching a row");
    return true;
}

bool OdbcStatement::value(SQLUSMALLINT column, ValueSink& out, std::size_t maxValueBytes) {
    held_.clear();
    char* buffer = buffer_.data();
    auto capacity = static_cast<SQLLEN>(buffer_.size());
    std::size_t total = 0;
    bool first = true;
    bool holding = false;
    for (;;) {
        SQLLEN indicator = 0;
        // Repeated calls for the same column continue where the last part ended. A value of 1000
        // bytes gives 255 from the 256-byte buffer, then the other 745 from the large one.
        const SQLRETURN rc =
            SQLGetData(statement_.get(), column, SQL_C_CHAR, buffer, capacity, &indicator);
        if (rc == SQL_NO_DATA) {
            // Every part of a long value has been read.
            break;
        }
        check(rc, "reading a value");
        // Leaves before anything is appended, so a NULL adds nothing to out, while an empty text
        // returns true.
        if (indicator == SQL_NULL_DATA) {
            return false;
        }
        if (first) {
            // The first call tells the length of the whole value, when the driver knows it.
            if (indicator >= 0 && static_cast<std::size_t>(indicator) > maxValueBytes) {
                throw valueTooLong(maxValueBytes);
            }
            holding = indicator == SQL_NO_TOTAL;
            first = false;
        }
        // A part that does not fit fills the buffer but for its closing NUL; the driver says so
        // with SQL_SUCCESS_WITH_INFO and a length beyond the buffer, or no length at all.
        const bool truncated =
            rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator >= capacity);
        // With a capacity of 256, a value of 255 bytes fits whole; one of 256 comes as 255 bytes
        // and then 1.
        const std::size_t got = truncated        ? static_cast<std::size_t>(capacity) - 1
                                : indicator >= 0 ? static_cast<std::size_t>(indicator)
                                                 : std::strlen(buffer);
        total += got;
        // Checked before the part is passed on, so out gets no more than maxValueBytes from one
        // call even if the length told at first was too low.
        if (total > maxValueBytes) {
            throw valueTooLong(maxValueBytes);
        }
        if (holding) {
            held_.append(buffer, got);
        } else {
            out.append(std::string_view(buffer, got));
        }
        if (!truncated) {
            break;
        }
        // The short buffer suits the short values most columns hold; the rest of a long one
        // comes in larger parts.
        if (largeBuffer_.empty()) {
            largeBuffer_.resize(std::size_t{64} * 1024);
        }
        buffer = largeBuffer_.data();
        capacity = static_cast<SQLLEN>(largeBuffer_.size());
    }
    if (holding) {
        out.append(held_);
        // One huge value would otherwise keep its memory for the rest of the statement; capacity
        // up to the large buffer's size is kept for reuse.
        if (held_.capacity() > largeBuffer_.size()) {
            std::string().swap(held_);
        }
    }
    return true;
}

SQLLEN OdbcStatement::rowCount() {
    SQLLEN count = -1;
    // Does not go through check(): a driver that cannot count yields -1, and the connection is not
    // told of a failure.
    if (!SQL_SUCCEEDED(SQLRowCount(statement_.get(), &count))) {
        return -1;
    }
    return count;
}

}  // namespace gateway
