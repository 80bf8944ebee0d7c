#pragma once

#include <sql.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "gateway/backend/backend.h"

namespace gateway {

// One diagnostic record of an ODBC handle.
struct OdbcDiagnostic {
    std::string sqlState;
    SQLINTEGER nativeError = 0;
    std::string message;
};

// OdbcError is a failed ODBC call: the step that failed and every diagnostic record the
// driver left for it. what() reads "step: [SQLSTATE] message; ...".
class OdbcError : public std::runtime_error {
public:
    OdbcError(const std::string& step, std::vector<OdbcDiagnostic> diagnostics);

    // Collects the diagnostic records of handle after a call that returned rc.
    static OdbcError fromHandle(const std::string& step, SQLSMALLINT handleType, SQLHANDLE handle,
                                SQLRETURN rc);

    const std::string& step() const { return step_; }
    const std::vector<OdbcDiagnostic>& diagnostics() const { return diagnostics_; }
    // The first record's SQLSTATE, or "HY000" when the driver left none.
    std::string sqlState() const;
    // The records alone, "[SQLSTATE] message; ...", as a session shows them to its client.
    std::string reason() const;
    // The failure as a session answers it: reason(), with the first record's SQLSTATE and
    // native code.
    DatabaseError toDatabaseError() const;
    // A driver's message without the database server's address (withoutServerAddress in
    // server_address.h).
    static std::string withoutServerAddress(const std::string& message);

private:
    std::string step_;
    std::vector<OdbcDiagnostic> diagnostics_;
};

}  // namespace gateway
