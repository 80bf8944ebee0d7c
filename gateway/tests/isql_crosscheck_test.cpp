/*
 * Runs each query twice on one SQLite file, through a gateway session and through the isql command
 * line tool, and requires the same rows as text. A case creates and fills its table through the
 * gateway and commits, after which isql opens the database file on its own. Both results are
 * brought to one form, a string per row with values joined by "|", so that whole vectors can be
 * compared.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "gateway/backend/odbc/sqlite_driver.h"
#include "gateway/wire/wire_format.h"
#include "gateway_fixture.h"

namespace gateway::testing_support {
namespace {

// Runs query with unixODBC's isql on a data source defined in a temporary ODBCINI, rows as
// values joined by "|" (isql shows NULL as an empty value).
std::vector<std::string> isqlRows(const std::filesystem::path& folder,
                                  const std::filesystem::path& database, const std::string& query) {
    const std::filesystem::path ini = folder / "odbc.ini";
    // The unnamed stream is destroyed at the end of the statement, which writes out and closes the
    // file before isql reads it.
    std::ofstream(ini) << "[crosscheck]\nDriver=" << SqliteDriver::locate("").string()
                       << "\nDatabase=" << database.string() << "\n";
    const std::filesystem::path input = folder / "query.sql";
    std::ofstream(input) << query << "\n";
    // ODBCINI is set for this one command only; -b keeps prompts out of the output and -d sets the
    // separator.
    const std::string command =
        "ODBCINI='" + ini.string() + "' isql -b -d'|' crosscheck < '" + input.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<std::string> rows;
    // No rows is enough to fail the test, which requires the gateway's rows not to be empty.
    if (pipe == nullptr) {
        return rows;
    }
    char buffer[4096];
    // A line longer than 4095 bytes would arrive in pieces and count as several rows.
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string row = buffer;
        while (!row.empty() && (row.back() == '\n' || row.back() == '\r')) {
            row.pop_back();
        }
        rows.push_back(row);
    }
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return rows;
}

// The gateway reads sqlite sources with SQLite's own library; isql reads the same file through
// SQLite's ODBC driver. Every kind of value must come out the same both ways.
struct CrossCheck {
    const char* name;
    const char* create;
    const char* insert;
    const char* query;
    // Must match the query's column count, as it cuts the flat answer into rows.
    std::size_t columns;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of its raw
// bytes.
void PrintTo(const CrossCheck& c, std::ostream* out) {
    *out << c.name;
}

class IsqlCrossCheck : public GatewayFixture, public testing::WithParamInterface<CrossCheck> {};

TEST_P(IsqlCrossCheck, GatewayAndIsqlShowTheSameValues) {
    if (std::system("command -v isql >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "isql (unixodbc) is not installed";
    }
    const CrossCheck& check = GetParam();
    startGateway();
    LineClient client = session();
    exec(client, check.create);
    exec(client, check.insert);
    // Without the commit, isql's separate connection would not see the rows.
    ASSERT_EQ(client.request({"$commit"}).body, std::vector<std::string>{"committed"});

    const Answer answer = client.request({"$tran1", check.query});
    ASSERT_TRUE(answer.complete);
    ASSERT_GE(answer.body.size(), 2u);
    ASSERT_EQ(answer.body[1], std::to_string(check.columns));
    std::vector<std::string> gatewayRows;
    // Values start at index 2, after the header and the column count. Four rows of 4 columns make
    // 18 entries: i is 2, 6, 10, 14, and 18 ends the loop.
    for (std::size_t i = 2; i + check.columns <= answer.body.size(); i += check.columns) {
        std::string row;
        for (std::size_t column = 0; column < check.columns; ++column) {
            if (column > 0) {
                row += '|';
            }
            // NULL becomes empty text, as isql prints it.
            row += readValue(answer.body[i + column]).value_or("");
        }
        gatewayRows.push_back(row);
    }
    const std::vector<std::string> isql =
        isqlRows(temp_.path(), temp_.path() / "data" / "main.db", check.query);
    EXPECT_FALSE(gatewayRows.empty());
    EXPECT_EQ(gatewayRows, isql);
}

// Rows are compared in order, so a query needs ORDER BY. It must also stay on one line, because
// isql runs its input line by line.
INSTANTIATE_TEST_SUITE_P(
    Values, IsqlCrossCheck,
    testing::Values(
        CrossCheck{"mixed", "CREATE TABLE prices (id INTEGER, name TEXT, price REAL, note TEXT)",
                   "INSERT INTO prices VALUES (1, 'りんご', 1.25, 'fresh'), (2, 'みかん', 80, "
                   "NULL), (3, 'Crème brûlée', -0.5, ''), (4, 'x y', 1e10, '東京')",
                   "SELECT id, name, price, note FROM prices ORDER BY id", 4},
        CrossCheck{"reals", "CREATE TABLE r (id INTEGER, v REAL)",
                   "INSERT INTO r VALUES (1, 0.1), (2, 1e300), (3, 1.0), (4, -0.0), "
                   "(5, 2.5e-10), (6, 1.0 / 3), (7, 1e15), (8, 1e16), (9, 12345678.9), "
                   "(10, 0.30000000000000004), (11, 1e-5), (12, 123.0e2), (13, -1.5e-300)",
                   "SELECT id, v FROM r ORDER BY id", 2},
        CrossCheck{"integers and numerics", "CREATE TABLE n (id INTEGER, i INTEGER, n NUMERIC)",
                   "INSERT INTO n VALUES (1, 9223372036854775807, '007'), "
                   "(2, -9223372036854775808, 12.50), (3, 0, 1e20), (4, -5, 123456789012345678)",
                   "SELECT id, i, n FROM n ORDER BY id", 3},
        CrossCheck{"blobs and untyped", "CREATE TABLE b (id INTEGER, b BLOB, d)",
                   "INSERT INTO b VALUES (1, x'00ff41', 3), (2, x'', 'abc'), "
                   "(3, zeroblob(3), 1.0), (4, 'blobtext', x'e697a5')",
                   "SELECT id, b, d FROM b ORDER BY id", 3}));

}  // namespace
}  // namespace gateway::testing_support
