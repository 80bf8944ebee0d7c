/*
 * Allocates, moves and frees ODBC handles, and turns a failed return code into an OdbcError that
 * carries the driver's diagnostic records.
 */
#include "gateway/backend/odbc/odbc_handle.h"

#include <utility>

#include "gateway/backend/odbc/odbc_error.h"

namespace gateway {

namespace {

SQLSMALLINT parentType(SQLSMALLINT type) {
    // An environment gets SQL_HANDLE_ENV as well; its parent is SQL_NULL_HANDLE, for which
    // fromHandle never reads the type.
    return type == SQL_HANDLE_STMT ? SQL_HANDLE_DBC : SQL_HANDLE_ENV;
}

const char* typeName(SQLSMALLINT type) {
    switch (type) {
        case SQL_HANDLE_ENV:
            return "environment";
        case SQL_HANDLE_DBC:
            return "connection";
        default:
            return "statement";
    }
}

}  // namespace

OdbcHandle::OdbcHandle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
    const SQLRETURN rc = SQLAllocHandle(type, parent, &handle_);
    if (!SQL_SUCCEEDED(rc)) {
        handle_ = SQL_NULL_HANDLE;
        // A failed allocation leaves no handle of its own to ask, so the records come from the
        // parent.
        throw OdbcError::fromHandle(std::string("allocating an ODBC ") + typeName(type) + " handle",
                                    parentType(type), parent, rc);
    }
}

OdbcHandle::~OdbcHandle() {
    reset();
}

OdbcHandle::OdbcHandle(OdbcHandle&& other) noexcept
    : type_(other.type_), handle_(std::exchange(other.handle_, nullptr)) {}

OdbcHandle& OdbcHandle::operator=(OdbcHandle&& other) noexcept {
    if (this != &other) {
        // Frees the old handle under its own type, so this must come before type_ is overwritten.
        reset();
        type_ = other.type_;
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

void OdbcHandle::reset() noexcept {
    if (handle_ != SQL_NULL_HANDLE) {
        SQLFreeHandle(type_, handle_);
        handle_ = SQL_NULL_HANDLE;
    }
}

void OdbcHandle::check(SQLRETURN rc, const std::string& step) const {
    // SQL_SUCCESS_WITH_INFO passes, but SQL_NO_DATA throws: a caller that expects it tests for it
    // first.
    if (!SQL_SUCCEEDED(rc)) {
        throw OdbcError::fromHandle(step, type_, handle_, rc);
    }
}

}  // namespace gateway
