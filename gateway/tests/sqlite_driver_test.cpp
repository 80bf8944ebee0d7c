/*
 * Runs a table of ODBC connection strings through SqliteDriver::namedIn, which must answer true
 * only where the driver entry itself names SQLite.
 */
#include "gateway/backend/odbc/sqlite_driver.h"

#include <gtest/gtest.h>

namespace gateway {
namespace {

TEST(SqliteDriverTest, TellsAConnectionStringOnTheSqliteOdbcDriver) {
    struct Case {
        const char* connection;
        bool sqlite;
    };
    for (const Case& c : {
             Case{"DRIVER=SQLite3;Database=shop.db", true},
             Case{"Database=shop.db; driver = {/usr/lib/odbc/libsqlite3odbc.so}", true},
             Case{"DSN=x;Driver=SQLITE", true},
             Case{"DRIVER=PostgreSQL Unicode;Database=sqlite;SERVER=localhost", false},
             Case{"DRIVER=MariaDB;COMMENT=not sqlite at all", false},
             Case{"Database=sqlite.db", false},
             Case{"", false},
         }) {
        // The streamed string tells which case failed, since the loop goes on.
        EXPECT_EQ(SqliteDriver::namedIn(c.connection), c.sqlite) << c.connection;
    }
}

}  // namespace
}  // namespace gateway
