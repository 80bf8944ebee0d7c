// A sqlite source against statements that nest deeply, fill the disk or the WAL, and reach
// for the library's internals: each answers, and the gateway and its other sessions live on.
#include <dirent.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "gateway_fixture.h"

namespace gateway::testing_support {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Short distinct names, so that a chain packs many links into the statement's bytes.
std::string linkName(int index) {
    constexpr std::string_view kDigits = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = "_";
    do {
        name.push_back(kDigits[static_cast<std::size_t>(index % 36)]);
        index /= 36;
    } while (index != 0);
    return name;
}

std::string repeated(std::string_view text, int times) {
    std::string out;
    out.reserve(text.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) {
        out.append(text);
    }
    return out;
}

// One deep statement, the statements that prepare its schema, and the start of its answer's
// first line ("x" for a result whose column is x, "ERROR [..." for a refusal) with a text it
// must hold.
struct DeepStatement {
    const char* name;
    std::function<std::vector<std::string>()> setup;
    std::function<std::string()> sql;
    const char* starts;
    const char* holds;
};

void PrintTo(const DeepStatement& deep, std::ostream* out) {
    *out << deep.name;
}

std::vector<std::string> noSetup() {
    return {};
}

// "with _a(x) as(select 1), _b as(select max(x)x from _a), ...": each link nests the next
// select a level deeper in SQLite's expansion of the statement (512 bytes of stack per link,
// 15 per byte of the statement; an 8 MiB stack ends about 16,500 links in).
std::string chainedCtes(int links, std::string_view body) {
    std::string sql = "with " + linkName(0) + "(x) as(select 1)";
    for (int i = 1; i <= links; ++i) {
        std::string link(body);
        link.replace(link.find('@'), 1, linkName(i - 1));
        sql += "," + linkName(i) + " as(" + link + ")";
    }
    return sql + "select x from " + linkName(links);
}

std::vector<std::string> viewChain(int views) {
    std::vector<std::string> statements = {"create view " + linkName(0) + " as select 1 x"};
    for (int i = 1; i <= views; ++i) {
        statements.push_back(fmt::format("create view {} as select x from {}", linkName(i),
                                         linkName(i - 1)));
    }
    return statements;
}

std::vector<std::string> triggerChain(int triggers) {
    std::vector<std::string> statements;
    for (int i = 0; i <= triggers; ++i) {
        statements.push_back(fmt::format("create table t{} (x)", i));
    }
    for (int i = 0; i < triggers; ++i) {
        statements.push_back(fmt::format(
            "create trigger g{} after insert on t{} begin insert into t{} values (new.x); end", i,
            i, i + 1));
    }
    return statements;
}

class SqliteDeepStatement : public GatewayFixture,
                            public testing::WithParamInterface<DeepStatement> {};

TEST_P(SqliteDeepStatement, AnswersWhileAnotherSessionKeepsWorking) {
    const DeepStatement& deep = GetParam();
    startGateway();
    LineClient other = session();
    ASSERT_EQ(other.request({"$tran1", "select 2"}).body, body({"2", "1", "2"}));
    {
        LineClient setup = session();
        for (const std::string& statement : deep.setup()) {
            exec(setup, statement);
        }
        ASSERT_EQ(setup.request({"$commit"}).body, body({"committed"}));
    }
    const std::string sql = deep.sql();
    ASSERT_LT(sql.size(), GatewayConfig{}.maxStatementBytes);
    LineClient client = session();
    std::future<Answer> answer =
        std::async(std::launch::async, [&] { return client.request({"$tran2", sql}); });
    // The other session is served while the deep statement is prepared and run.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(other.request({"$tran1", "select 3"}).body, body({"3", "1", "3"}));
    }
    const Answer deepAnswer = answer.get();
    ASSERT_TRUE(deepAnswer.complete) << "no answer: the gateway may have crashed";
    ASSERT_FALSE(deepAnswer.body.empty());
    EXPECT_THAT(deepAnswer.body[0], AllOf(StartsWith(deep.starts), HasSubstr(deep.holds)));
    EXPECT_EQ(client.request({"$tran1", "select 4"}).body, body({"4", "1", "4"}));
    EXPECT_EQ(other.request({"$tran1", "select 5"}).body, body({"5", "1", "5"}));
}

INSTANTIATE_TEST_SUITE_P(
    Families, SqliteDeepStatement,
    testing::Values(
        // 24,000 links, 810 KB: 12 MB of stack, more than a default thread has.
        DeepStatement{"chained CTEs near the statement limit", noSetup,
                      [] { return chainedCtes(24000, "select max(x)x from @"); }, "x", ""},
        DeepStatement{"chained compound CTEs", noSetup,
                      [] { return chainedCtes(400, "select 1 x union select*from @"); }, "x",
                      ""},
        DeepStatement{"nested parentheses", noSetup,
                      [] {
                          return "select " + std::string(100000, '(') + "1" +
                                 std::string(100000, ')');
                      },
                      "ERROR [54001]", "parser stack overflow"},
        DeepStatement{"nested scalar subqueries", noSetup,
                      [] {
                          return "select " + repeated("(select ", 50000) + "1" +
                                 std::string(50000, ')');
                      },
                      "ERROR [54001]", "parser stack overflow"},
        DeepStatement{"nested subqueries in FROM", noSetup,
                      [] {
                          return "select * from " + repeated("(select * from ", 50000) +
                                 "(select 1)" + std::string(50000, ')');
                      },
                      "ERROR [54001]", "parser stack overflow"},
        DeepStatement{"expression past its depth", noSetup,
                      [] { return "select 1" + repeated("+1", 1000); }, "ERROR [54001]",
                      "(the gateway's sqlite_max_expr_depth)"},
        DeepStatement{"BETWEEN chain at the expression depth", noSetup,
                      [] { return "select 1" + repeated(" between 0 and 2", 990) + " x"; },
                      "x", ""},
        DeepStatement{"COLLATE chain", noSetup,
                      [] { return "select 'a'" + repeated(" collate nocase", 60000) + " x"; },
                      "x", ""},
        DeepStatement{"long IN list", noSetup,
                      [] { return "select 1 in (0" + repeated(",1", 400000) + ") x"; }, "x",
                      ""},
        DeepStatement{"long CASE chain", noSetup,
                      [] { return "select case" + repeated(" when 0 then 1", 60000) + " end x"; },
                      "x", ""},
        DeepStatement{"compound select past its limit", noSetup,
                      [] { return "select 1 x" + repeated(" union all select 1", 500); },
                      "ERROR [54001]", "(the gateway's sqlite_max_compound_select)"},
        DeepStatement{"LIKE pattern past its limit", noSetup,
                      [] { return "select 'a' like '" + repeated("%a", 25001) + "' x"; },
                      "ERROR [HY000]", "LIKE or GLOB pattern too complex"},
        DeepStatement{"deep views built by many statements", [] { return viewChain(1000); },
                      [] { return "select x from " + linkName(1000); }, "x", ""},
        DeepStatement{"trigger chain past its depth", [] { return triggerChain(1200); },
                      [] { return std::string("insert into t0 values (1)"); }, "ERROR [54001]",
                      "(the gateway's sqlite_max_trigger_depth)"}));

}  // namespace
}  // namespace gateway::testing_support
