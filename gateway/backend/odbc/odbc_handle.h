#pragma once

#include <sql.h>

#include <string>

namespace gateway {

// OdbcHandle owns one ODBC handle (environment, connection or statement) and frees it. The
// owner keeps the parent handle alive for as long as the child; a handle is used by one
// thread at a time.
class OdbcHandle {
public:
    OdbcHandle() = default;
    // Allocates a handle of type under parent (SQL_NULL_HANDLE for an environment). Throws
    // OdbcError with the parent's diagnostics.
    OdbcHandle(SQLSMALLINT type, SQLHANDLE parent);
    ~OdbcHandle();
    OdbcHandle(const OdbcHandle&) = delete;
    OdbcHandle& operator=(const OdbcHandle&) = delete;
    OdbcHandle(OdbcHandle&& other) noexcept;
    OdbcHandle& operator=(OdbcHandle&& other) noexcept;

    SQLHANDLE get() const { return handle_; }
    SQLSMALLINT type() const { return type_; }

    // Throws OdbcError naming step with this handle's diagnostics unless rc is a success.
    void check(SQLRETURN rc, const std::string& step) const;

private:
    void reset() noexcept;

    SQLSMALLINT type_ = 0;
    SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

}  // namespace gateway
