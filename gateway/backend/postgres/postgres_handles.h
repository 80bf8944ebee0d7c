#pragma once

#include <libpq-fe.h>

#include <memory>

namespace gateway {

// Owners of libpq's objects: a connection (PQfinish), a result (PQclear) and a cancel object
// (PQfreeCancel). Moves only.
struct PgConnDeleter {
    void operator()(PGconn* conn) const noexcept { PQfinish(conn); }
};
struct PgResultDeleter {
    void operator()(PGresult* result) const noexcept { PQclear(result); }
};
struct PgCancelDeleter {
    void operator()(PGcancel* cancel) const noexcept { PQfreeCancel(cancel); }
};
using PgConnHandle = std::unique_ptr<PGconn, PgConnDeleter>;
using PgResultHandle = std::unique_ptr<PGresult, PgResultDeleter>;
using PgCancelHandle = std::unique_ptr<PGcancel, PgCancelDeleter>;

}  // namespace gateway
