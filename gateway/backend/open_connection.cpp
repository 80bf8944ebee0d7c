/*
 * Picks the backend from the source's kind and returns a new connection to it, turning ODBC
 * failures into the DatabaseError that callers expect.
 */
#include "gateway/backend/open_connection.h"

#include <fmt/format.h>

#include <optional>

#include "gateway/backend/odbc/odbc_backend.h"
#include "gateway/backend/odbc/odbc_error.h"
#include "gateway/backend/postgres/postgres_backend.h"
#include "gateway/backend/sqlite/sqlite_backend.h"
#include "gateway/config/gateway_config.h"

namespace gateway {

std::unique_ptr<BackendConnection> openConnection(const DataSource& source,
                                                  const GatewayConfig& config,
                                                  const std::string& user,
                                                  const std::string& password) {
    // Runs before the kind is looked at, so PostgreSQL and ODBC sources pass through it as well.
    SqliteBackend::configureLibrary();
    if (source.kind == DataSource::Kind::SqliteFile) {
        return std::make_unique<SqliteBackend>(source.target, config);
    }
    if (source.kind == DataSource::Kind::Postgres) {
        // Stays empty when the database does not check logins; PostgresBackend then connects with
        // the source's target alone and ignores the client's user and password.
        std::optional<PostgresBackend::Login> login;
        if (source.databaseChecksLogin()) {
            login = PostgresBackend::Login{user, password};
        }
        return std::make_unique<PostgresBackend>(source.target, login, config);
    }
    // Covers both making the OdbcConnection and building the backend around it. A connection
    // string is used as it stands, without the client's user and password.
    try {
        return std::make_unique<OdbcBackend>(
            source.kind == DataSource::Kind::OdbcDsn
                ? OdbcConnection::withDsn(source.target, user, password)
                : OdbcConnection::withConnectionString(source.target),
            config.maxValueBytes);
    } catch (const OdbcError& error) {
        throw error.toDatabaseError();
    }
}

}  // namespace gateway
