#include "gateway/backend/odbc/odbc_backend.h"

#include <sqlext.h>

#include <utility>

#include "gateway/backend/odbc/odbc_error.h"
#include "gateway/wire/request_line.h"

namespace gateway {

OdbcBackend::OdbcBackend(OdbcConnection connection, std::size_t maxValueBytes)
    : connection_(std::move(connection)), maxValueBytes_(maxValueBytes) {}

OdbcBackend::~OdbcBackend() {
    endStatement();
}

OdbcStatement& OdbcBackend::beginStatement() {
    return statement_.emplace(connection_);
}

void OdbcBackend::endStatement() noexcept {
    statement_.reset();
}

void OdbcBackend::cancel() noexcept {
    connection_.cancel();
}

BackendResult& OdbcBackend::run(std::string_view sql) {
    result_.close();
    Result& result = result_;
    result.names_.clear();
    result.columns_.clear();
    result.changed_ = -1;
    try {
        connection_.checkStatement(sql);
        OdbcStatement& statement = beginStatement();
        result.open_ = true;
        result.settle_ = RequestLine::endsTransaction(sql, connection_.dialect());
        result.hasRows_ = statement.execute(sql);
        // Whatever the statement was, the database says whether a read-only session still
        // is; before any row goes out, so that the answer is the refusal.
        connection_.verifyReadOnly();
        if (result.hasRows_) {
            result.names_ = statement.columnNames();
            for (std::size_t index = 0; index < result.names_.size(); ++index) {
                result.columns_.push_back(static_cast<SQLUSMALLINT>(index + 1));
            }
        } else {
            result.changed_ = statement.rowCount();
        }
    } catch (const OdbcError& error) {
        // A failed statement can end SQLite's transaction: the connection opens one again.
        result.open_ = true;
        result.settle_ = true;
        result.close();
        throw error.toDatabaseError();
    }
    return result;
}

BackendResult& OdbcBackend::listTables(std::string_view pattern) {
    result_.close();
    Result& result = result_;
    result.open_ = true;
    result.settle_ = false;
    result.hasRows_ = true;
    result.changed_ = -1;
    // SQLTables answers catalog, schema, name, type and remarks; the session wants the name
    // and the type.
    result.names_ = {"TABLE_NAME", "TABLE_TYPE"};
    result.columns_ = {3, 4};
    try {
        beginStatement().tables(pattern);
    } catch (const OdbcError& error) {
        result.close();
        throw error.toDatabaseError();
    }
    return result;
}

bool OdbcBackend::Result::next() {
    try {
        return owner_.statement_->fetch();
    } catch (const OdbcError& error) {
        settle_ = true;
        throw error.toDatabaseError();
    }
}

ValueType OdbcBackend::Result::value(std::size_t column, ValueSink& out) {
    try {
        return owner_.statement_->value(columns_.at(column), out, owner_.maxValueBytes_)
                   ? ValueType::Text
                   : ValueType::Null;
    } catch (const OdbcError& error) {
        settle_ = true;
        throw error.toDatabaseError();
    }
}

void OdbcBackend::Result::close() {
    if (!open_) {
        return;
    }
    open_ = false;
    owner_.endStatement();
    // Rows may be computed as they are fetched (PostgreSQL's driver reads them from a cursor),
    // so a result's later rows can still have changed the mode: a read-only session asks the
    // database again at the end of every result. MariaDB's driver has read the whole result
    // by the time the statement returns, so the check after it has seen every row's doing.
    const bool rowsLater = hasRows_ && !owner_.connection_.isMariadb();
    if (settle_ || (rowsLater && owner_.connection_.accessMode() == AccessMode::ReadOnly)) {
        owner_.connection_.keepTransactionOpen();
    }
}

template <typename Step>
auto OdbcBackend::onConnection(Step step) {
    result_.close();
    try {
        return step();
    } catch (const OdbcError& error) {
        throw error.toDatabaseError();
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::runtime_error& error) {
        throw DatabaseError("HY000", error.what());
    }
}

void OdbcBackend::commit() {
    onConnection([this] { connection_.commit(); });
}

void OdbcBackend::rollback() {
    onConnection([this] { connection_.rollback(); });
}

TransactionState OdbcBackend::transactionState() {
    return onConnection([this] {
        if (connection_.lost()) {
            // The database rolled the transaction back when the connection ended.
            return TransactionState::None;
        }
        const std::optional<bool> changed = connection_.transactionHasChanges();
        // The question itself may have begun a transaction: at least reads, never none.
        return changed && !*changed ? TransactionState::Reads : TransactionState::Writes;
    });
}

void OdbcBackend::setReadOnly(bool readOnly) {
    onConnection([this, readOnly] {
        connection_.setAccessMode(readOnly ? AccessMode::ReadOnly : AccessMode::ReadWrite);
    });
}

bool OdbcBackend::readOnly() const {
    return connection_.accessMode() == AccessMode::ReadOnly;
}

}  // namespace gateway
