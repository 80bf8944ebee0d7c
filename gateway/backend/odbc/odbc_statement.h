#pragma once

#include <sql.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/backend/backend.h"
#include "gateway/backend/odbc/odbc_handle.h"

namespace gateway {

class OdbcConnection;

// OdbcStatement runs one statement (or one catalog call) on a connection and fetches its
// result row by row, so that a result of any size passes in constant memory. It borrows the
// connection's statement handle and gives it back closed when it goes, so that a session
// reuses one handle. The connection must outlive it (and not move meanwhile). Used by the
// session's thread only; the connection's cancel() stops it from another thread. Every
// failure throws OdbcError, and one that ends the connection marks it lost.
class OdbcStatement {
public:
    // Throws OdbcError (08003) when the connection is lost.
    explicit OdbcStatement(const OdbcConnection& connection);
    ~OdbcStatement();
    OdbcStatement(const OdbcStatement&) = delete;
    OdbcStatement& operator=(const OdbcStatement&) = delete;
    OdbcStatement(OdbcStatement&& other) noexcept;
    OdbcStatement& operator=(OdbcStatement&&) = delete;

    // Runs sql as given; true when it produced a result set. A write that touches no row is
    // a success (some drivers, SQLite's among them, answer SQL_NO_DATA for it).
    //
    // SQLite's driver in streaming mode (StepAPI) never runs a write that begins with WITH
    // (WITH ... INSERT/UPDATE/DELETE) and still reports success; such a statement is refused
    // with an error instead, since it would otherwise be lost without a word.
    bool execute(std::string_view sql);
    // Lists the tables and views whose name matches pattern (% and _ as in LIKE).
    void tables(std::string_view pattern);

    SQLSMALLINT columnCount() const { return columns_; }
    SQLHSTMT handle() const { return statement_.get(); }
    std::vector<std::string> columnNames();
    // Moves to the next row; false after the last one.
    bool fetch();
    // Reads column (1-based) of the current row into out in pieces; false when it is NULL. A
    // value longer than maxValueBytes throws DatabaseError (valueTooLong): before its first
    // piece when the driver tells its length, which most do, else at the bound, a value of
    // unknown length being held until then.
    bool value(SQLUSMALLINT column, ValueSink& out, std::size_t maxValueBytes);
    // Rows the statement changed, or -1 when the driver does not know.
    SQLLEN rowCount();

private:
    // Throws the statement's OdbcError naming step unless rc is a success.
    void check(SQLRETURN rc, const char* step) const;

    const OdbcConnection* connection_;
    bool sqlite_;
    OdbcHandle statement_;
    SQLSMALLINT columns_ = 0;
    // Values are read in parts of this size. A driver may fill the whole buffer it is given
    // for every value, so a small one is faster for the short values most columns hold;
    // longer ones take more parts.
    std::array<char, 256> buffer_{};
    // The later parts of a long value, made at the first such value.
    std::vector<char> largeBuffer_;
    // A value whose length the driver does not tell, until it is known to fit.
    std::string held_;
};

}  // namespace gateway
