/*
 * Feeds OdbcError::withoutServerAddress a table of connection failure messages and compares each
 * result with the exact text expected, line breaks and tabs included. One test walks the whole
 * table, so a new form of message needs just one more row.
 */
#include "gateway/backend/odbc/odbc_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace gateway {
namespace {

// What PostgreSQL's and MariaDB's clients write when a connection fails, old and new forms:
// the reason stays, where the server is goes.
TEST(OdbcError, LoginFailuresLoseTheServersAddressOnly) {
    struct Case {
        std::string message;
        std::string shown;
    };
    const Case cases[] = {
        {"connection to server at \"db.example\" (192.0.2.7), port 5433 failed: FATAL:  password "
         "authentication failed for user \"app\"",
         "connection to the database server failed: FATAL:  password authentication failed for "
         "user \"app\""},
        {"connection to server at \"192.0.2.7\", port 1 failed: Connection refused\n\tIs the "
         "server running on that host and accepting TCP/IP connections?",
         "connection to the database server failed: Connection refused\n\tIs the server running "
         "on that host and accepting TCP/IP connections?"},
        {"connection to server on socket \"/run/db/.s.PGSQL.5432\" failed: No such file or "
         "directory\n\tIs the server running locally and accepting connections on that socket?",
         "connection to the database server failed: No such file or directory\n\tIs the server "
         "running locally and accepting connections on that socket?"},
        {"could not connect to server: Connection refused\n\tIs the server running on host "
         "\"db.example\" (192.0.2.7) and accepting\n\tTCP/IP connections on port 5433?",
         "could not connect to server: Connection refused\n\tIs the server running and "
         "accepting\n\tTCP/IP connections?"},
        {"could not connect to server: No such file or directory\n\tIs the server running "
         "locally and accepting\n\tconnections on Unix domain socket \"/run/db/.s.PGSQL.5432\"?",
         "could not connect to server: No such file or directory\n\tIs the server running "
         "locally and accepting\n\tconnections on Unix domain socket?"},
        {"could not translate host name \"db.example\" to address: Name or service not known",
         "could not translate host name to address: Name or service not known"},
        {"[ma-3.1.15]Can't connect to server on '192.0.2.7' (115)",
         "[ma-3.1.15]Can't connect to server (115)"},
        {"[ma-3.1.15]Can't connect to MySQL server on 'db.example' (111)",
         "[ma-3.1.15]Can't connect to MySQL server (111)"},
        {"[ma-3.1.15]Unknown server host 'db.example' (-2)", "[ma-3.1.15]Unknown server host (-2)"},
        {"[ma-3.1.15]Can't connect to local server through socket '/run/mysqld/mysqld.sock' (2)",
         "[ma-3.1.15]Can't connect to local server through socket (2)"},
        {"[ma-3.1.15]Access denied for user 'app'@'192.0.2.9' (using password: YES)",
         "[ma-3.1.15]Access denied for user 'app' (using password: YES)"},
        {"FATAL:  database \"nothere\" does not exist",
         "FATAL:  database \"nothere\" does not exist"},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed message tells
        // which row failed.
        EXPECT_EQ(OdbcError::withoutServerAddress(c.message), c.shown) << c.message;
    }
}

}  // namespace
}  // namespace gateway
