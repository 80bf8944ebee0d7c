#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/temporary_folder.h"

namespace testsupport {

// PostgresCluster is a private PostgreSQL server for a test: a cluster made with initdb in a
// temporary folder, started with pg_ctl on a socket in that folder and on a loopback TCP port
// picked free, with one database and one login role with a random password. When the test
// runs as root the server programs run as the "postgres" system user (initdb and pg_ctl refuse
// root) and the folder is handed to that user. The destructor stops the server, and a failed
// start stops it at once, so that no test leaves a server behind.
//
// Used from the test's main thread; the server itself serves any thread or process.
class PostgresCluster {
public:
    // The folder of the newest installed server programs (initdb, pg_ctl, postgres, psql);
    // empty when PostgreSQL's server is not installed.
    static std::filesystem::path serverPrograms();
    // PostgreSQL's Unicode ODBC driver (psqlodbcw.so) found in the usual library folders;
    // empty when it is not installed.
    static std::filesystem::path odbcDriver();

    // Makes and starts the cluster. Throws std::runtime_error naming the failed step with its
    // output (and the server's log when the start failed).
    PostgresCluster();
    // A streaming standby of a running primary: a copy taken with pg_basebackup -R (so that it
    // follows the primary), started on a port of its own, with the primary's database, role
    // and password. Throws as the other constructor does.
    struct StandbyOf {
        const PostgresCluster& primary;
    };
    explicit PostgresCluster(StandbyOf standby);
    ~PostgresCluster() noexcept;
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;
    PostgresCluster(PostgresCluster&&) = delete;
    PostgresCluster& operator=(PostgresCluster&&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& database() const { return database_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }

    // An ODBC connection string for the Unicode driver to this cluster's database as its login
    // role, over TCP on 127.0.0.1; extra (settings "Name=value;...") is appended.
    std::string connectionString(const std::string& extra = {}) const;
    // A libpq connection string to this cluster's database as its login role over TCP on
    // 127.0.0.1; extra ("key=value ...") is appended.
    std::string conninfo(const std::string& extra = {}) const;
    // Runs sql with psql as the cluster's superuser on the database, over the cluster's
    // socket; the rows of its answer, each row's values joined by "|". Throws
    // std::runtime_error with psql's message when a statement fails.
    std::vector<std::string> superuserQuery(const std::string& sql) const;
    // Stops the server now (the destructor then has nothing left to do); fast first, immediate
    // when a fast stop does not end it. Safe to call more than once.
    void stop() noexcept;
    // Promotes a standby to a primary (pg_ctl promote), waiting until it accepts writes.
    void promote();

private:
    // Runs one of the server programs, as the cluster's owner; throws with its output unless
    // it exits with status 0.
    void runServerProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& step) const;
    std::vector<std::string> psql(const std::string& database, const std::string& sql) const;
    void writeSettings() const;
    void start();

    std::filesystem::path programs_;
    base::TemporaryFolder folder_{"pg-cluster"};
    std::filesystem::path dataFolder_;
    // Set when the tests run as root: the server programs then run as this system user.
    std::string runAs_;
    std::uint16_t port_ = 0;
    bool running_ = false;
    std::string database_ = "gateway_test";
    std::string user_ = "gateway";
    std::string password_;
};

}  // namespace testsupport
