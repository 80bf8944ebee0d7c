// A session's SQLite connection as the gateway's sessions use it, through its backend.
#include "gateway/backend/sqlite/sqlite_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/temporary_folder.h"
#include "gateway/config/gateway_config.h"

namespace gateway {
namespace {

using testing::ElementsAre;

std::vector<std::string> namesOf(SqliteBackend& backend, const std::string& sql) {
    BackendResult& result = backend.run(sql);
    std::vector<std::string> names = result.columnNames();
    result.close();
    return names;
}

// A statement run again from the cache keeps the names it had, unless a change of the schema
// made the library prepare it again, with names of its own.
TEST(SqliteBackendNames, FollowTheSchemaOfAStatementRunAgain) {
    const base::TemporaryFolder folder("sqlite-names");
    SqliteBackend backend(folder.path() / "names.db", GatewayConfig{});
    backend.run("create table t (a integer)").close();
    EXPECT_THAT(namesOf(backend, "select * from t"), ElementsAre("a"));
    EXPECT_THAT(namesOf(backend, "select * from t"), ElementsAre("a"));
    backend.run("alter table t add column b text").close();
    EXPECT_THAT(namesOf(backend, "select * from t"), ElementsAre("a", "b"));
    backend.run("alter table t rename column a to c").close();
    EXPECT_THAT(namesOf(backend, "select * from t"), ElementsAre("c", "b"));
    // Another statement in between, and one that fails.
    EXPECT_THAT(namesOf(backend, "select 1 as x"), ElementsAre("x"));
    EXPECT_THROW(backend.run("select * from nowhere"), DatabaseError);
    EXPECT_THAT(namesOf(backend, "select * from t"), ElementsAre("c", "b"));
}

// More statements than the cache keeps: one made again after its eviction, perhaps at the
// address of another, still names its own columns.
TEST(SqliteBackendNames, AreAStatementsOwnAfterTheCacheDroppedOthers) {
    const base::TemporaryFolder folder("sqlite-names");
    SqliteBackend backend(folder.path() / "names.db", GatewayConfig{});
    for (int round = 0; round < 3; ++round) {
        for (int n = 0; n < 40; ++n) {
            const std::string name = "c" + std::to_string(n);
            ASSERT_THAT(namesOf(backend, "select 1 as " + name), ElementsAre(name));
        }
    }
}

}  // namespace
}  // namespace gateway
