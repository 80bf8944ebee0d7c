#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "gateway/sqlite_driver.h"
#include "gateway/wire_format.h"
#include "gateway_fixture.h"

namespace gateway::testing_support {
namespace {

// Runs query with unixODBC's isql on a data source defined in a temporary ODBCINI, rows as
// values joined by "|" (isql shows NULL as an empty value).
std::vector<std::string> isqlRows(const std::filesystem::path& folder,
                                  const std::filesystem::path& database, const std::string& query) {
    const std::filesystem::path ini = folder / "odbc.ini";
    std::ofstream(ini) << "[crosscheck]\nDriver=" << SqliteDriver::locate("").string()
                       << "\nDatabase=" << database.string() << "\n";
    const std::filesystem::path input = folder / "query.sql";
    std::ofstream(input) << query << "\n";
    const std::string command =
        "ODBCINI='" + ini.string() + "' isql -b -d'|' crosscheck < '" + input.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<std::string> rows;
    if (pipe == nullptr) {
        return rows;
    }
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string row = buffer;
        while (!row.empty() && (row.back() == '\n' || row.back() == '\r')) {
            row.pop_back();
        }
        rows.push_back(row);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return rows;
}

class IsqlCrossCheck : public GatewayFixture {};

TEST_F(IsqlCrossCheck, GatewayAndIsqlShowTheSameValuesOfOneQuery) {
    if (std::system("command -v isql >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "isql (unixodbc) is not installed";
    }
    startGateway();
    LineClient client = session();
    exec(client, "CREATE TABLE prices (id INTEGER, name TEXT, price REAL, note TEXT)");
    exec(client,
         "INSERT INTO prices VALUES (1, 'りんご', 1.25, 'fresh'), (2, 'みかん', 80, NULL), "
         "(3, 'Crème brûlée', -0.5, ''), (4, 'x y', 1e10, '東京')");
    ASSERT_EQ(client.request({"$commit"}).body, std::vector<std::string>{"committed"});
    const std::string query = "SELECT id, name, price, note FROM prices ORDER BY id";

    const Answer answer = client.request({"$tran1", query});
    ASSERT_TRUE(answer.complete);
    ASSERT_GE(answer.body.size(), 2u);
    ASSERT_EQ(answer.body[1], "4");
    std::vector<std::string> gatewayRows;
    for (std::size_t i = 2; i + 4 <= answer.body.size(); i += 4) {
        std::string row;
        for (std::size_t column = 0; column < 4; ++column) {
            if (column > 0) {
                row += '|';
            }
            row += WireFormat::readValue(answer.body[i + column]).value_or("");
        }
        gatewayRows.push_back(row);
    }
    const std::vector<std::string> isql =
        isqlRows(temp_.path(), temp_.path() / "data" / "main.db", query);
    EXPECT_EQ(gatewayRows.size(), 4u);
    EXPECT_EQ(gatewayRows, isql);
}

}  // namespace
}  // namespace gateway::testing_support
