#include "gateway/backend/odbc/odbc_error.h"

#include <fmt/format.h>
#include <sqlext.h>

#include <utility>

#include "gateway/backend/server_address.h"

namespace gateway {

namespace {

std::string joinRecords(const std::vector<OdbcDiagnostic>& diagnostics) {
    std::string out;
    for (const OdbcDiagnostic& record : diagnostics) {
        if (!out.empty()) {
            out.append("; ");
        }
        out.append(fmt::format("[{}] {}", record.sqlState, record.message));
    }
    return out;
}

}  // namespace

OdbcError::OdbcError(const std::string& step, std::vector<OdbcDiagnostic> diagnostics)
    : std::runtime_error(fmt::format("{}: {}", step, joinRecords(diagnostics))),
      step_(step),
      diagnostics_(std::move(diagnostics)) {}

OdbcError OdbcError::fromHandle(const std::string& step, SQLSMALLINT handleType, SQLHANDLE handle,
                                SQLRETURN rc) {
    std::vector<OdbcDiagnostic> records;
    if (handle != SQL_NULL_HANDLE) {
        for (SQLSMALLINT number = 1;; ++number) {
            SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
            SQLINTEGER native = 0;
            SQLCHAR message[SQL_MAX_MESSAGE_LENGTH * 2] = {};
            SQLSMALLINT length = 0;
            const SQLRETURN got = SQLGetDiagRec(handleType, handle, number, state, &native, message,
                                                sizeof message, &length);
            if (!SQL_SUCCEEDED(got)) {
                break;
            }
            records.push_back({reinterpret_cast<const char*>(state), native,
                               reinterpret_cast<const char*>(message)});
        }
    }
    if (records.empty()) {
        records.push_back(
            {"HY000", 0,
             rc == SQL_INVALID_HANDLE
                 ? "invalid handle"
                 : fmt::format("the driver gave no diagnostic (return code {})", rc)});
    }
    return OdbcError(step, std::move(records));
}

// libpq (PostgreSQL's driver): "connection to server at "host" (address), port N failed",
// "... on socket "path" failed", the hints "Is the server running on host "host" (address) and
// accepting TCP/IP connections on port N?" and "... on Unix domain socket "path"?", and "could
// not translate host name "host" to address". MariaDB's client: "... server on 'host' (N)",
// "Unknown server host 'host'", "... through socket 'path'" and "user 'name'@'host'".
std::string OdbcError::withoutServerAddress(const std::string& message) {
    return gateway::withoutServerAddress(message);
}

std::string OdbcError::sqlState() const {
    return diagnostics_.empty() ? "HY000" : diagnostics_.front().sqlState;
}

std::string OdbcError::reason() const {
    return joinRecords(diagnostics_);
}

DatabaseError OdbcError::toDatabaseError() const {
    return DatabaseError(sqlState(), reason(),
                         diagnostics_.empty() ? 0 : diagnostics_.front().nativeError);
}

}  // namespace gateway
