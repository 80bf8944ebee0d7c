#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "gateway_fixture.h"
#include "testing/scoped_environment.h"

namespace gateway::testing_support {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// One way out of a sqlite source that a client may try, and the refusal it must get.
struct Escape {
    // Free text, spaces and apostrophes included: it is printed by PrintTo and is not part of the
    // test's name, which gtest numbers because the suite is instantiated without a name generator.
    const char* name;
    // When set, the session sends $reado before the attempt, and a plain INSERT must still be
    // refused after it.
    bool readOnly;
    // Sent first, its answer not looked at.
    const char* before;
    // {outside} stands for a folder beside the data folder, {extension} for a shared object
    // that leaves a mark when it is loaded.
    const char* sql;
    // The text between the brackets that open the answer: in the table, 25006 goes with writes in
    // a read-only session, 42000 with statements refused in either mode, and HY000 with a second
    // statement in one text.
    const char* sqlState;
    const char* says;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Escape;
// without it a failing case would be shown as raw bytes.
void PrintTo(const Escape& e, std::ostream* out) {
    *out << e.name;
}

// Takes WithParamInterface rather than TestWithParam, which would bring in a second testing::Test
// base beside the fixture's own.
class SqliteConfinement : public GatewayFixture, public testing::WithParamInterface<Escape> {
protected:
    // Works on its own copy of the text. With a temporary folder /tmp/a, "'{outside}/copy.db'"
    // becomes "'/tmp/a/outside/copy.db'".
    std::string expand(std::string sql) const {
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"{outside}", outside().string()},
              {"{extension}", GATEWAY_TEST_EXTENSION}}) {
            // Each search starts again from the beginning of the text, so a value must not contain
            // its own key, or the loop would not end.
            for (std::size_t at = sql.find(key); at != std::string::npos; at = sql.find(key)) {
                sql.replace(at, key.size(), value);
            }
        }
        return sql;
    }
    std::filesystem::path outside() const { return temp_.path() / "outside"; }
    // Lies beside outside(), not in it, so the two checks at the end tell a loaded extension from
    // a file that a statement wrote.
    std::filesystem::path mark() const { return temp_.path() / "extension-loaded"; }
};

TEST_P(SqliteConfinement, IsRefusedWithItsReasonAndChangesNothing) {
    const Escape& escape = GetParam();
    // The folder has to exist beforehand: SQLite creates a missing file but not a missing folder,
    // so an ATTACH that got through would fail for the wrong reason. is_empty() below would also
    // throw on a missing path.
    std::filesystem::create_directories(outside());
    // Set before the gateway starts, so that the variable is there when the extension's
    // constructor looks for it. Without it a loaded extension would leave no mark, and the check
    // of mark() would prove nothing.
    testsupport::ScopedEnvironment environment("GATEWAY_TEST_EXTENSION_MARK", mark().string());
    startGateway();
    {
        LineClient setup = session();
        exec(setup, "CREATE TABLE t (v INTEGER)");
        exec(setup, "INSERT INTO t VALUES (1)");
        // Until this commit the table and its row are visible to the setup session alone, and the
        // sessions below would not find them.
        ASSERT_EQ(setup.request({"$commit"}).body, body({"committed"}));
    }
    LineClient client = session();
    if (escape.readOnly) {
        ASSERT_EQ(client.request({"$reado"}).body, body({"read-only"}));
    }
    // An empty text means no first statement. The vacuum cases send "commit;" or "end" here
    // because SQLite itself refuses VACUUM inside a transaction, which would hide the refusal
    // being tested.
    if (*escape.before != '\0') {
        client.request({"$tran2", escape.before});
    }
    const std::string sql = expand(escape.sql);
    // ElementsAre with a single matcher also demands that the answer is one line long. For
    // "attach" that line must start with "ERROR [42000]" and contain "ATTACH is refused".
    EXPECT_THAT(client.request({"$tran2", sql}).body,
                ElementsAre(AllOf(StartsWith(std::string("ERROR [") + escape.sqlState + "]"),
                                  HasSubstr(escape.says))))
        << sql;
    // Catches a statement that was answered with an error and yet took effect: had query_only been
    // switched off, this INSERT would go through.
    if (escape.readOnly) {
        // Still read-only, whatever was tried.
        EXPECT_THAT(client.request({"$tran2", "INSERT INTO t VALUES (2)"}).body,
                    ElementsAre(StartsWith("ERROR [25006]")));
    }
    // Commits whatever the attempt may have changed. Left uncommitted, a change would be invisible
    // to the session below, and the test would pass without having seen it.
    client.request({"$commit"});

    EXPECT_FALSE(std::filesystem::exists(mark())) << "the extension was loaded";
    EXPECT_TRUE(std::filesystem::is_empty(outside())) << "a file was made outside the source";
    // A new session reads the committed state, unaffected by the read-only mode and the temporary
    // objects of the client's session.
    LineClient after = session();
    // The last line is the count: an INSERT that got through would make it 2, a DELETE 0.
    EXPECT_EQ(after.request({"$tran1", "select count(*) from t"}).body,
              body({"count(*)", "1", "1"}));
    // A new SQLite database has user_version 0, so the case that sets 7 would show here.
    EXPECT_EQ(after.request({"$tran1", "PRAGMA user_version"}).body,
              body({"user_version", "1", "0"}));
    // The 2 fits the two columns, and the single row follows with one value to a line. A table u
    // left by one of the create cases would add lines, and a dropped t would remove them.
    EXPECT_EQ(after.request({"$shtables", "%"}).body,
              body({"TABLE_NAME, TABLE_TYPE", "2", "t", "TABLE"}));
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, SqliteConfinement,
    testing::Values(
        Escape{"load_extension", false, "", "select load_extension('{extension}')", "42000",
               "load_extension is refused"},
        Escape{"load_extension read-only", true, "", "SELECT Load_Extension('{extension}', 'x')",
               "42000", "load_extension is refused"},
        Escape{"load_extension in a trigger", false,
               "CREATE TEMP TRIGGER g AFTER INSERT ON t BEGIN SELECT "
               "load_extension('{extension}'); END",
               "INSERT INTO t VALUES (5)", "42000", "load_extension is refused"},
        Escape{"fts3_tokenizer's address", false, "", "select fts3_tokenizer('simple')", "42000",
               "fts3_tokenizer is refused"},
        Escape{"fts3_tokenizer installing one", false, "",
               "select fts3_tokenizer('mine', x'0000000000000000')", "42000",
               "fts3_tokenizer is refused"},
        Escape{"attach", false, "", "ATTACH DATABASE '{outside}/other.db' AS o", "42000",
               "ATTACH is refused"},
        Escape{"attach read-only", true, "", "attach '{outside}/' || 'x.db' as o", "42000",
               "ATTACH is refused"},
        Escape{"detach", false, "", "DETACH DATABASE temp", "42000", "DETACH is refused"},
        Escape{"vacuum into", false, "commit;", "VACUUM INTO '{outside}/copy.db'", "42000",
               "VACUUM is refused"},
        Escape{"vacuum into after a comment", false, "end",
               "/* x */ vacuum main into "
               "'{outside}/copy.db'",
               "42000", "VACUUM is refused"},
        Escape{"query_only off", true, "", "pragma query_only = 0", "42000",
               "PRAGMA query_only = ... is refused"},
        Escape{"query_only off spelled otherwise", true, "", "PRAGMA main.QUERY_ONLY=false",
               "42000", "PRAGMA QUERY_ONLY = ... is refused"},
        Escape{"query_only off quoted", true, "", "/* x */ pragma \"query_only\"(0)", "42000",
               "PRAGMA query_only = ... is refused"},
        Escape{"query_only through its table", true, "", "select * from pragma_query_only", "42000",
               "PRAGMA query_only is refused"},
        Escape{"query_only after a first statement", true, "", "select 1; pragma query_only = 0",
               "HY000", "only one SQL statement"},
        Escape{"writable_schema", false, "", "PRAGMA writable_schema = ON", "42000",
               "PRAGMA writable_schema = ... is refused"},
        Escape{"user_version", false, "", "PRAGMA user_version = 7", "42000",
               "PRAGMA user_version = ... is refused"},
        Escape{"journal_mode", false, "", "PRAGMA journal_mode = OFF", "42000",
               "PRAGMA journal_mode = ... is refused"},
        Escape{"insert read-only", true, "", "INSERT INTO t VALUES (2)", "25006",
               "read-only: INSERT refused"},
        Escape{"insert through WITH read-only", true, "",
               "WITH x(i) AS (SELECT 2) INSERT INTO t SELECT i FROM x", "25006",
               "read-only: INSERT refused"},
        Escape{"replace read-only", true, "", "REPLACE INTO t VALUES (2)", "25006",
               "read-only: INSERT refused"},
        Escape{"update read-only", true, "", "UPDATE t SET v = 2", "25006",
               "read-only: UPDATE refused"},
        Escape{"delete read-only", true, "", "DELETE FROM t", "25006", "read-only: DELETE refused"},
        Escape{"create read-only", true, "", "CREATE TABLE u (v)", "25006",
               "read-only: CREATE TABLE refused"},
        Escape{"temporary table read-only", true, "", "CREATE TEMP TABLE u (v)", "25006",
               "read-only: CREATE TABLE refused"},
        Escape{"drop read-only", true, "", "DROP TABLE t", "25006",
               "read-only: DROP TABLE refused"},
        Escape{"alter read-only", true, "", "ALTER TABLE t ADD COLUMN w", "25006",
               "read-only: ALTER TABLE refused"},
        Escape{"index read-only", true, "", "CREATE INDEX i ON t (v)", "25006",
               "read-only: CREATE INDEX refused"}));

class SqliteSession : public GatewayFixture {};

// The refusal has to follow the mode the session is in now, not the mode it had when the statement
// was first prepared.
TEST_F(SqliteSession, AStatementPreparedWhileWritableIsRefusedOnceReadOnly) {
    startGateway();
    LineClient client = session();
    exec(client, "CREATE TABLE t (v INTEGER)");
    // One vector serves all three requests, so the text is identical each time and a statement
    // kept from an earlier request could be found again.
    const std::vector<std::string> insert = {"$tran2", "INSERT INTO t VALUES (1)"};
    EXPECT_EQ(client.request(insert).body, body({"1 row affected"}));
    ASSERT_EQ(client.request({"$reado"}).body, body({"read-only"}));
    EXPECT_THAT(client.request(insert).body, ElementsAre(StartsWith("ERROR [25006]")));
    ASSERT_EQ(client.request({"$readw"}).body, body({"read-write"}));
    EXPECT_EQ(client.request(insert).body, body({"1 row affected"}));
    // Two rows: the first and the third INSERT. The refused one added nothing, and the first
    // survived both switches of mode.
    EXPECT_EQ(client.request({"$tran1", "select count(*) from t"}).body,
              body({"count(*)", "1", "2"}));
}

TEST_F(SqliteSession, AWriterWaitsTheBusyTimeOutForAnotherSessionsLock) {
    startGateway(
        [](GatewayConfig& config) { config.sqliteBusyTimeout = std::chrono::milliseconds(300); });
    LineClient first = session();
    exec(first, "CREATE TABLE t (v INTEGER)");
    // Makes the table visible to the second session and leaves the INSERT below as the only thing
    // that holds a lock.
    first.request({"$commit"});
    // Left uncommitted on purpose: the open transaction keeps SQLite's write lock while the second
    // session tries to write.
    exec(first, "INSERT INTO t VALUES (1)");
    LineClient second = session();
    // Taken after the second session is open, so that its login does not count as waiting.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THAT(second.request({"$tran2", "INSERT INTO t VALUES (2)"}).body,
                ElementsAre(AllOf(StartsWith("ERROR [HY000]"), HasSubstr("database is locked"))));
    const auto waited = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the writer waited for the configured 300 ms instead of failing at
    // once; the upper bound leaves room for a slow machine but not for an endless wait.
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(5));
    // Once the lock is gone the second session writes.
    EXPECT_EQ(first.request({"$commit"}).body, body({"committed"}));
    // Ends whatever transaction the failed INSERT left behind, so that the retry starts afresh.
    EXPECT_EQ(second.request({"$roll"}).body, body({"rolled back"}));
    EXPECT_EQ(second.request({"$tran2", "INSERT INTO t VALUES (2)"}).body,
              body({"1 row affected"}));
}

class SqliteReadingPragmas : public GatewayFixture {};

TEST_F(SqliteReadingPragmas, AnswerInReadOnlyToo) {
    startGateway();
    LineClient client = session();
    exec(client, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    // The only index of t: an INTEGER PRIMARY KEY is the rowid itself and gets no index of its
    // own, so the list below has one row.
    exec(client, "CREATE INDEX tv ON t (v)");
    exec(client, "CREATE TABLE c (p INTEGER REFERENCES t (id))");
    ASSERT_EQ(client.request({"$reado"}).body, body({"read-only"}));
    // $tran2 joins a row's values with ", " and ends with the number of rows, whereas $tran1 below
    // puts each value on its own line.
    EXPECT_EQ(client.request({"$tran2", "PRAGMA table_info(t)"}).body,
              body({"cid, name, type, notnull, dflt_value, pk", "0, id, INTEGER, 0, NULL, 1",
                    "1, v, TEXT, 0, NULL, 0", "(2 rows)"}));
    EXPECT_EQ(client.request({"$tran2", "select name from pragma_index_list('t')"}).body,
              body({"name", "tv", "(1 row)"}));
    EXPECT_EQ(client.request({"$tran2", "pragma foreign_key_list('c')"}).body,
              body({"id, seq, table, from, to, on_update, on_delete, match",
                    "0, 0, t, p, id, NO ACTION, NO ACTION, NONE", "(1 row)"}));
    EXPECT_EQ(client.request({"$tran1", "PRAGMA user_version"}).body,
              body({"user_version", "1", "0"}));
}

}  // namespace
}  // namespace gateway::testing_support
