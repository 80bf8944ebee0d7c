/*
 * Opens a data source as a SQLite or ODBC connection behind one interface, and builds and reads
 * the text of database errors. Here the SQLSTATE travels inside that text: of() writes it as a
 * bracketed prefix and sqlState() parses it back, so both must keep the same layout.
 */
#include "gateway/backend.h"

#include <fmt/format.h>

#include "gateway/gateway_config.h"
#include "gateway/odbc_backend.h"
#include "gateway/odbc_error.h"
#include "gateway/sqlite_backend.h"

namespace gateway {

DatabaseError DatabaseError::of(std::string_view sqlState, std::string_view message) {
    return DatabaseError(fmt::format("[{}] {}", sqlState, message));
}

std::string DatabaseError::sqlState() const {
    const std::string_view text = what();
    // "[22001] a value" has "]" at index 6 and yields "22001"; a text of another shape gets the
    // general state HY000. The size test comes first so that index 6 exists.
    if (text.size() >= 7 && text[0] == '[' && text[6] == ']') {
        return std::string(text.substr(1, 5));
    }
    return "HY000";
}

DatabaseError valueTooLong(std::size_t maxValueBytes) {
    return DatabaseError::of(
        "22001", fmt::format("a value of the result is longer than the gateway's limit of {} "
                             "bytes (max_value_bytes)",
                             maxValueBytes));
}

std::unique_ptr<BackendConnection> openConnection(const DataSource& source,
                                                  const GatewayConfig& config,
                                                  const std::string& user,
                                                  const std::string& password) {
    // Runs on every open, for ODBC sources too, so it has to bear repeated calls.
    SqliteBackend::configureLibrary();
    if (source.kind == DataSource::Kind::SqliteFile) {
        return std::make_unique<SqliteBackend>(source.target, config);
    }
    try {
        // Only a DSN takes user and password; a connection string is used as configured.
        return std::make_unique<OdbcBackend>(
            source.kind == DataSource::Kind::OdbcDsn
                ? OdbcConnection::withDsn(source.target, user, password)
                : OdbcConnection::withConnectionString(source.target),
            config.maxValueBytes);
    } catch (const OdbcError& error) {
        // Other exceptions pass through unchanged; sqlState() finds the driver's state only if
        // reason() begins with it in brackets.
        throw DatabaseError(error.reason());
    }
}

}  // namespace gateway
