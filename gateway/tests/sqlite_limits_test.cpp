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
#include <string_view>
#include <thread>
#include <vector>

#include "base/stack_thread.h"
#include "deep_statements.h"
#include "gateway/backend/sqlite/sqlite_backend.h"
#include "gateway_fixture.h"

namespace gateway::testing_support {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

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

std::vector<std::string> viewChain(int views) {
    std::vector<std::string> statements = {"create view " + linkName(0) + " as select 1 x"};
    for (int i = 1; i <= views; ++i) {
        statements.push_back(
            fmt::format("create view {} as select x from {}", linkName(i), linkName(i - 1)));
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

// The library prepares the longest of the deep statements in seconds, several times longer
// under the sanitizers: their answer is waited for longer than a usual one.
constexpr std::chrono::minutes kDeepAnswerWait{3};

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
    std::future<Answer> answer = std::async(std::launch::async, [&] {
        return client.request({"$tran2", sql}, kDeepAnswerWait);
    });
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
                      [] { return chainedCtes(400, "select 1 x union select*from @"); }, "x", ""},
        DeepStatement{
            "nested parentheses", noSetup,
            [] { return "select " + std::string(100000, '(') + "1" + std::string(100000, ')'); },
            "ERROR [54001]", "parser stack overflow"},
        DeepStatement{
            "nested scalar subqueries", noSetup,
            [] { return "select " + repeated("(select ", 50000) + "1" + std::string(50000, ')'); },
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
                      [] { return "select 1" + repeated(" between 0 and 2", 990) + " x"; }, "x",
                      ""},
        DeepStatement{"COLLATE chain", noSetup,
                      [] { return "select 'a'" + repeated(" collate nocase", 60000) + " x"; }, "x",
                      ""},
        DeepStatement{"long IN list", noSetup,
                      [] { return "select 1 in (0" + repeated(",1", 400000) + ") x"; }, "x", ""},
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

// What one statement may take of the library's memory and of its time while it is prepared,
// which the library's interrupt does not reach.
class SqliteStatementBudget : public GatewayFixture {};

TEST_F(SqliteStatementBudget, AStatementNeedingMoreMemoryThanItsLimitAnswersAnError) {
    startGateway([](GatewayConfig& config) { config.maxStatementMemoryBytes = 16 << 20; });
    LineClient client = session();
    // About 96 KB of the library's memory per link: 38 MB to prepare.
    EXPECT_THAT(
        client.request({"$tran2", chainedCtes(400, "select 1 x union select*from @")}).body,
        ElementsAre(AllOf(StartsWith("ERROR [53200]"), HasSubstr("max_statement_memory_bytes"))));
    EXPECT_EQ(client.request({"$tran1", "select 4"}).body, body({"4", "1", "4"}));
}

TEST_F(SqliteStatementBudget, AStatementWhoseExpansionDoublesWithEachLinkEndsAtTheDefaultLimit) {
    startGateway();
    LineClient other = session();
    LineClient client = session();
    // Each link names the one before it twice: what the library builds for it doubles with
    // every link, far beyond the machine's memory after forty.
    const Answer answer =
        client.request({"$tran2", chainedCtes(40, "select x from @ union all select x from @")});
    ASSERT_TRUE(answer.complete) << "no answer: the gateway may have gone";
    EXPECT_THAT(answer.body, ElementsAre(AllOf(StartsWith("ERROR [53200]"),
                                               HasSubstr("max_statement_memory_bytes"))));
    EXPECT_EQ(client.request({"$tran1", "select 4"}).body, body({"4", "1", "4"}));
    EXPECT_EQ(other.request({"$tran1", "select 5"}).body, body({"5", "1", "5"}));
}

TEST_F(SqliteStatementBudget, TheStatementTimeOutEndsAStatementStillBeingPrepared) {
    startGateway(
        [](GatewayConfig& config) { config.statementTimeout = std::chrono::milliseconds(300); });
    LineClient client = session();
    // 12,000 links take the library seconds to prepare, during which it never looks at its
    // interrupt.
    EXPECT_THAT(client.request({"$tran2", chainedCtes(12000, "select max(x)x from @")}).body,
                ElementsAre(AllOf(StartsWith("ERROR [HYT00]"), HasSubstr("statement_timeout_s"))));
    EXPECT_EQ(client.request({"$tran1", "select 4"}).body, body({"4", "1", "4"}));
}

// A chain of triggers built by many small statements nests as deep as it is long when the
// insert that sets it off is compiled; no limit of the library bounds that, the stack does.
TEST(SqliteStackGuard, AStatementDeeperThanTheStackAnswersAnErrorAndTheConnectionLivesOn) {
    const base::TemporaryFolder folder("sqlite-stack");
    constexpr std::size_t kStack = std::size_t{3} << 20;
    std::string failure;
    std::string afterwards;
    std::size_t stackSeen = 0;
    base::StackThread thread(kStack, [&] {
        stackSeen = base::StackThread::stackBytes();
        SqliteBackend backend(folder.path() / "chain.db", GatewayConfig{});
        // 4,000 links need 5 MB of stack to compile.
        for (const std::string& statement : triggerChain(4000)) {
            backend.run(statement).close();
        }
        try {
            backend.run("insert into t0 values (1)").close();
        } catch (const DatabaseError& error) {
            failure = error.what();
        }
        BackendResult& result = backend.run("select count(*) from t0");
        TextSink value;
        if (result.next()) {
            result.value(0, value);
        }
        result.close();
        afterwards = value.text;
    });
    thread.join();
    EXPECT_GE(stackSeen, kStack);
    EXPECT_THAT(failure, AllOf(StartsWith("[54001]"), HasSubstr("nests too deeply"),
                               HasSubstr("stack of 3 MiB"), HasSubstr("max_statement_bytes")));
    EXPECT_EQ(afterwards, "0");
}

// Whether a descriptor of this process is a file of folder (removed or not).
bool holdsFileIn(const std::filesystem::path& folder, std::string_view prefix) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind((folder / prefix).string(), 0) == 0) {
            return true;
        }
    }
    return false;
}

constexpr const char* kRows =
    "with recursive c(i) as (select 1 union all select i + 1 from c limit {}) ";

class SqliteDisk : public GatewayFixture {
protected:
    std::filesystem::path dataDir() const { return temp_.path() / "data"; }

    static std::int64_t sizeOf(const std::filesystem::path& file) {
        std::error_code error;
        const auto size = std::filesystem::file_size(file, error);
        return error ? 0 : static_cast<std::int64_t>(size);
    }

    // A session sorts 40 MB, far more than the page cache, so that the sorter spills to files;
    // the answer is not read, so the statement stays open with its files while they are looked
    // for in the data folder.
    void expectSortFilesInTheDataFolder() {
        LineClient client = session();
        client.sendLine("$tran2");
        client.sendLine(fmt::format(kRows, 400000) + "select i, randomblob(100) from c order by 2");
        EXPECT_TRUE(eventually([&] { return holdsFileIn(dataDir(), "etilqs_"); }))
            << "no temporary file of SQLite's in " << dataDir();
        client.vanish();
    }

    // Waits up to ten seconds for done to hold; its last value.
    static bool eventually(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
};

TEST_F(SqliteDisk, ASortsTemporaryFilesAreInTheDataFolder) {
    startGateway();
    expectSortFilesInTheDataFolder();
}

// The library's temporary folder is the process's: a gateway that started without a SQLite
// source sets it when a reload brings the first one. Each test case runs in a process of its
// own, so the folder is not set before this one.
TEST_F(SqliteDisk, AReloadThatBringsTheFirstSqliteSourceKeepsItsTemporaryFilesInTheDataFolder) {
    startGateway([](GatewayConfig& config) {
        config.sources.erase("main");
        config.sources.erase("broken");
    });
    ASSERT_FALSE(SqliteBackend::temporaryFolderSet());
    GatewayConfig next = gateway_->snapshot()->config;
    next.sources["main"] = {DataSource::Kind::SqliteFile, "main.db", std::nullopt};
    ASSERT_TRUE(gateway_->reload(next));
    expectSortFilesInTheDataFolder();
}

TEST_F(SqliteDisk, ASourceAtItsMaximumRefusesTheWriteAndStaysUsable) {
    startGateway([](GatewayConfig& config) { config.maxSourceBytes = 1 << 20; });
    LineClient client = session();
    exec(client, "create table t (v)");
    ASSERT_EQ(client.request({"$commit"}).body, body({"committed"}));
    std::vector<std::string> refusal;
    for (int i = 0; i < 40 && refusal.empty(); ++i) {
        const Answer answer =
            client.request({"$tran2", "insert into t values (randomblob(100000))"});
        ASSERT_TRUE(answer.complete);
        if (answer.body[0].rfind("ERROR", 0) == 0) {
            refusal = answer.body;
        } else {
            ASSERT_EQ(client.request({"$commit"}).body, body({"committed"}));
        }
    }
    EXPECT_THAT(refusal, ElementsAre("ERROR [53100] the data source is full: it may hold at "
                                     "most 1048576 bytes (max_source_bytes)"));
    EXPECT_LE(sizeOf(dataDir() / "main.db"), 1 << 20);
    // Reads and deletes still run, and the room a delete frees takes writes again.
    const Answer count = client.request({"$tran1", "select count(*) > 5 from t"});
    EXPECT_EQ(count.body, body({"count(*) > 5", "1", "1"}));
    exec(client, "delete from t where rowid = (select max(rowid) from t)");
    ASSERT_EQ(client.request({"$commit"}).body, body({"committed"}));
    EXPECT_EQ(client.request({"$tran2", "insert into t values (randomblob(50000))"}).body,
              body({"1 row affected"}));
    EXPECT_EQ(client.request({"$commit"}).body, body({"committed"}));
}

TEST_F(SqliteDisk, TheWalShrinksBackAfterABurst) {
    startGateway();
    const std::filesystem::path wal = dataDir() / "main.db-wal";
    LineClient reader = session();
    exec(reader, "create table t (v)");
    ASSERT_EQ(reader.request({"$commit"}).body, body({"committed"}));
    constexpr std::int64_t kKept = std::int64_t{4} << 20;
    {
        // A burst of 31 MB while nobody reads: the commit that ends it truncates the WAL.
        LineClient writer = session();
        exec(writer, fmt::format(kRows, 8000) + "insert into t select randomblob(4000) from c");
        EXPECT_GT(sizeOf(wal), 6 * kKept);
        ASSERT_EQ(writer.request({"$commit"}).body, body({"committed"}));
        EXPECT_LE(sizeOf(wal), kKept);

        // Another burst while the reader keeps an older snapshot, which holds the WAL: once
        // the reader has let go, the writer's session leaves it empty as it ends.
        ASSERT_EQ(reader.request({"$tran1", "select count(*) from t"}).body,
                  body({"count(*)", "1", "8000"}));
        exec(writer, fmt::format(kRows, 8000) + "insert into t select randomblob(4000) from c");
        ASSERT_EQ(writer.request({"$commit"}).body, body({"committed"}));
        EXPECT_GT(sizeOf(wal), 6 * kKept);
        ASSERT_EQ(reader.request({"$commit"}).body, body({"committed"}));
        writer.request({"$dis"});
        EXPECT_TRUE(writer.closedByPeer());
    }
    EXPECT_TRUE(eventually([&] { return sizeOf(wal) <= kKept; })) << sizeOf(wal);
    EXPECT_EQ(reader.request({"$tran1", "select count(*) from t"}).body,
              body({"count(*)", "1", "16000"}));
}

// The full-text and R*Tree modules read the page size or the data version as they open their
// tables; a session creates and uses them, and a later one (whose connection opens the tables
// anew) reads them.
TEST_F(SqliteDisk, FullTextAndRtreeTablesAreCreatedAndUsed) {
    startGateway();
    {
        LineClient client = session();
        exec(client, "create virtual table f using fts5(a)");
        exec(client, "create virtual table f4 using fts4(a)");
        exec(client, "create virtual table r using rtree(id, x0, x1)");
        exec(client, "insert into f values ('hello world')");
        exec(client, "insert into f4 values ('hello world')");
        exec(client, "insert into r values (1, 0, 1)");
        EXPECT_EQ(client.request({"$tran1", "select a from f where f match 'hello'"}).body,
                  body({"a", "1", "hello world"}));
        ASSERT_EQ(client.request({"$commit"}).body, body({"committed"}));
    }
    LineClient later = session();
    ASSERT_EQ(later.request({"$reado"}).body, body({"read-only"}));
    EXPECT_EQ(later.request({"$tran1", "select a from f where f match 'world'"}).body,
              body({"a", "1", "hello world"}));
    EXPECT_EQ(later.request({"$tran1", "select a from f4 where f4 match 'world'"}).body,
              body({"a", "1", "hello world"}));
    EXPECT_THAT(later.request({"$tran2", "insert into f values ('x')"}).body,
                ElementsAre(StartsWith("ERROR [25006]")));
    // The R*Tree module prepares its writes as it opens a table, which a read-only session
    // refuses: it is read in read-write sessions only.
    ASSERT_EQ(later.request({"$readw"}).body, body({"read-write"}));
    EXPECT_EQ(later.request({"$tran1", "select id from r where x0 < 5"}).body,
              body({"id", "1", "1"}));
    // What the modules read is not a way to change the page size.
    EXPECT_THAT(later.request({"$tran2", "PRAGMA page_size = 1024"}).body,
                ElementsAre(HasSubstr("PRAGMA page_size = ... is refused")));
}

}  // namespace
}  // namespace gateway::testing_support
