#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/temporary_folder.h"
#include "testing/child_process.h"

namespace testsupport {

// MariadbServer is a private MariaDB server for a test: a data folder made with
// mariadb-install-db in a temporary folder, the server run as a child process on a socket in
// that folder and on a loopback TCP port picked free, with one database and one user with a
// random password. When the test runs as root the server runs as the "mysql" system user. The
// destructor stops the server (SIGTERM, then SIGKILL), so no test leaves one behind.
//
// Used from the test's main thread.
class MariadbServer {
public:
    // True when the server (mariadbd) and mariadb-install-db are installed.
    static bool installed();
    // MariaDB's ODBC driver (libmaodbc.so) in the usual library folders; empty when absent.
    static std::filesystem::path odbcDriver();

    // Makes and starts the server. Throws std::runtime_error naming the failed step with its
    // output (and the server's log when the start failed).
    MariadbServer();
    ~MariadbServer() noexcept;
    MariadbServer(const MariadbServer&) = delete;
    MariadbServer& operator=(const MariadbServer&) = delete;
    MariadbServer(MariadbServer&&) = delete;
    MariadbServer& operator=(MariadbServer&&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& database() const { return database_; }
    const std::string& user() const { return user_; }

    // An ODBC connection string for MariaDB's driver to the database as the test user, over
    // TCP on 127.0.0.1; extra ("Name=value;...") is appended.
    std::string connectionString(const std::string& extra = {}) const;
    // Runs sql with the mariadb client as the server's root user on the database, over the
    // socket; the rows of its answer, values joined by "|". Throws std::runtime_error with the
    // client's message when a statement fails.
    std::vector<std::string> rootQuery(const std::string& sql) const;

private:
    std::vector<std::string> query(const std::string& database, const std::string& sql) const;
    void stop() noexcept;

    base::TemporaryFolder folder_{"mariadb-server"};
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> server_;
    std::string database_ = "gateway_test";
    std::string user_ = "gateway";
    std::string password_;
};

}  // namespace testsupport
