#pragma once

#include <string>

namespace gateway {

// A database client library's message without the database server's address (host, address,
// port, socket) in the forms that PostgreSQL's and MariaDB's clients write it: "connection to
// server at "host" (address), port N failed" becomes "connection to the database server
// failed", "Can't connect to server on 'host' (N)" becomes "Can't connect to server (N)". A
// client is told why its login failed, never where the database is.
std::string withoutServerAddress(const std::string& message);

}  // namespace gateway
