#pragma once

#include <sql.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "gateway/backend/backend.h"
#include "gateway/backend/odbc/odbc_connection.h"
#include "gateway/backend/odbc/odbc_statement.h"

namespace gateway {

// OdbcBackend is a BackendConnection on an ODBC connection (dsn and connection sources): it
// runs each statement on an OdbcStatement, streams its rows with SQLFetch and SQLGetData,
// and turns every OdbcError into a DatabaseError with the driver's records.
class OdbcBackend final : public BackendConnection {
public:
    // A value longer than maxValueBytes answers an error.
    OdbcBackend(OdbcConnection connection, std::size_t maxValueBytes);
    ~OdbcBackend() override;
    OdbcBackend(const OdbcBackend&) = delete;
    OdbcBackend& operator=(const OdbcBackend&) = delete;
    OdbcBackend(OdbcBackend&&) = delete;
    OdbcBackend& operator=(OdbcBackend&&) = delete;

    BackendResult& run(std::string_view sql) override;
    BackendResult& listTables(std::string_view pattern) override;
    void commit() override;
    void rollback() override;
    TransactionState transactionState() override;
    void setReadOnly(bool readOnly) override;
    bool readOnly() const override;
    void cancel() noexcept override;
    const std::string& dbmsName() const override { return connection_.dbmsName(); }
    const std::string& dbmsVersion() const override { return connection_.dbmsVersion(); }

private:
    // Runs step on the connection once the open result is closed; the connection's failures
    // become the DatabaseError a session answers.
    template <typename Step>
    auto onConnection(Step step);

    class Result final : public BackendResult {
    public:
        explicit Result(OdbcBackend& owner) : owner_(owner) {}
        bool hasRows() const override { return hasRows_; }
        const std::vector<std::string>& columnNames() const override { return names_; }
        bool next() override;
        ValueType value(std::size_t column, ValueSink& out) override;
        std::int64_t changedRows() const override { return changed_; }
        void close() override;

    private:
        friend class OdbcBackend;
        OdbcBackend& owner_;
        bool open_ = false;
        bool hasRows_ = false;
        // The statement failed, or ended the transaction in SQL: the connection opens one
        // again when the result closes.
        bool settle_ = false;
        std::vector<std::string> names_;
        // The statement's column (1-based) of each name.
        std::vector<SQLUSMALLINT> columns_;
        std::int64_t changed_ = -1;
    };

    // Starts a new statement on the connection; it lives until the result closes.
    OdbcStatement& beginStatement();
    void endStatement() noexcept;

    OdbcConnection connection_;
    std::size_t maxValueBytes_;
    Result result_{*this};
    std::optional<OdbcStatement> statement_;
};

}  // namespace gateway
