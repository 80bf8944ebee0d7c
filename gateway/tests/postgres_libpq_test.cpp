// What only postgres sources (libpq) are asked, on private clusters: their values against the
// ODBC path's on the same server, the client's login passed to libpq as it is, and a failover
// from a primary to its promoted standby named in one host list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/wire/wire_format.h"
#include "server_gateway.h"
#include "testing/postgres_cluster.h"

namespace gateway::testing_support {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// One value kind: the expression, the text a postgres source shows, and the ODBC path's where
// it differs (the deviations of the libpq path, each kept on purpose).
struct ValueCase {
    const char* sql;
    std::optional<std::string> shown;
    std::optional<std::string> odbcShown = std::nullopt;
};

const std::vector<ValueCase>& valueCases() {
    static const std::vector<ValueCase> cases = {
        {"NULL::text", std::nullopt},
        {"'NULL'::text", "NULL"},
        {"''::text", ""},
        {"'東京タワー'::text", "東京タワー"},
        {"true", "1"},
        {"false", "0"},
        {"NULL::boolean", std::nullopt},
        {"42", "42"},
        {"-7::bigint", "-7"},
        {"1.50::numeric(6, 2)", "1.50"},
        {"123456789012345678901234567890.123456789", "123456789012345678901234567890.123456789"},
        {"0.1::float8", "0.1"},
        {"1e300::float8", "1e+300"},
        {"0.1::float4", "0.1"},
        {"'NaN'::float8", "NaN"},
        {"'-infinity'::float8", "-Infinity"},
        {"12.5::money", "$12.50"},
        {"date '2024-02-29'", "2024-02-29"},
        {"timestamp '2024-02-29 13:14:15.5'", "2024-02-29 13:14:15.5"},
        {"time '13:14:15'", "13:14:15"},
        {"interval '1 day 2 hours'", "1 day 02:00:00"},
        {"'-1 day'::interval", "-1 days"},
        // The ODBC driver drops the offset, and shows infinity as a date it is not.
        {"timestamptz '2024-02-29 13:14:15.5+02'", "2024-02-29 11:14:15.5+00",
         "2024-02-29 11:14:15.5"},
        {"'infinity'::timestamp", "infinity", "9999-12-31 23:59:59"},
        {"'\\x00ff'::bytea", "00ff"},
        {"''::bytea", ""},
        {"'{1,2}'::int[]", "{1,2}"},
        {"'{a,\"b c\",NULL}'::text[]", "{a,\"b c\",NULL}"},
        {"'{t,f}'::boolean[]", "{t,f}"},
        {"'550e8400-e29b-41d4-a716-446655440000'::uuid", "550E8400-E29B-41D4-A716-446655440000"},
        {"'{\"a\": 1}'::json", "{\"a\": 1}"},
        {"'{\"a\": 1}'::jsonb", "{\"a\": 1}"},
        {"'x'::char(3)", "x  "},
        {"'127.0.0.1/32'::inet", "127.0.0.1"},
        {"B'101'::bit(3)", "101"},
        {"point(1, 2)", "(1,2)"},
        {"65::\"char\"", "A"},
    };
    return cases;
}

// A gateway with one source on the server through each path: "pg" on libpq, "odbc" on its
// ODBC driver.
class LibpqAgainstOdbc : public ServerGateway {
protected:
    void SetUp() override {
        if (testsupport::PostgresCluster::odbcDriver().empty()) {
            GTEST_SKIP() << "PostgreSQL's ODBC driver (odbc-postgresql) is not installed";
        }
        ServerGateway::SetUp();
    }
    const ServerKind& kind() const override { return libpqKind(); }
    void configure(GatewayConfig& config) const override {
        config.sources["odbc"] = {DataSource::Kind::ConnectionString,
                                  server_->connectionString(postgresKind().sourceSettings),
                                  std::nullopt};
    }
    LineClient odbcSession() {
        LineClient client = LineClient::open(port());
        EXPECT_THAT(client.connect("anyone/@odbc").body,
                    ElementsAre(StartsWith("connected to odbc (PostgreSQL")));
        return client;
    }
};

TEST_F(LibpqAgainstOdbc, ValueKindsShowAsTheOdbcPathShowsThem) {
    LineClient pg = serverSession();
    LineClient odbc = odbcSession();
    for (LineClient* client : {&pg, &odbc}) {
        exec(*client, "set time zone 'UTC'");
    }
    for (const ValueCase& value : valueCases()) {
        const std::string sql = std::string("select ") + value.sql;
        std::vector<std::optional<std::string>> shown;
        for (LineClient* client : {&pg, &odbc}) {
            const Answer answer = client->request({"$tran1", sql});
            ASSERT_TRUE(answer.complete) << sql;
            ASSERT_EQ(answer.body.size(), 3u) << sql << testing::PrintToString(answer.body);
            shown.push_back(readValue(answer.body[2]));
        }
        EXPECT_EQ(shown[0], value.shown) << sql;
        EXPECT_EQ(shown[1], value.odbcShown ? value.odbcShown : value.shown) << sql;
    }
}

// What a statement without rows answers, and the names of unnamed and named columns.
TEST_F(LibpqAgainstOdbc, OutcomesAndColumnNamesAreTheOdbcPathsOwn) {
    LineClient pg = serverSession();
    LineClient odbc = odbcSession();
    // Each statement with the ODBC path's answer where it differs: the driver counts no rows
    // for CREATE but answers no count at all for DROP, where libpq's path says 0 for both.
    const std::vector<std::pair<std::string, std::vector<std::string>>> statements = {
        {"create table k_{} (x integer)", {}},
        {"insert into k_{} values (1), (2)", {}},
        {"update k_{} set x = 3 where x = 9", {}},
        {"update k_{} set x = x + 1", {}},
        {"delete from k_{} where x = 2", {}},
        {"select 1 as one, 2, 'z' as \"Mixed Case\"", {}},
        {"select x from k_{} where x < 0", {}},
        {"drop table k_{}", {"done", "0"}},
    };
    for (const auto& [statement, odbcAnswer] : statements) {
        std::vector<std::vector<std::string>> answers;
        for (const auto& [client, name] : {std::pair{&pg, "pg"}, std::pair{&odbc, "odbc"}}) {
            std::string sql = statement;
            if (const std::size_t at = sql.find("{}"); at != std::string::npos) {
                sql.replace(at, 2, name);
            }
            answers.push_back(client->request({"$tran1", sql}).body);
        }
        EXPECT_EQ(answers[1], odbcAnswer.empty() ? answers[0] : odbcAnswer) << statement;
        EXPECT_NE(answers[0].front().rfind("ERROR", 0), 0u) << statement;
    }
}

// A postgres source whose answers the gateway cuts at 10 rows.
class LibpqGateway : public ServerGateway {
protected:
    const ServerKind& kind() const override { return libpqKind(); }
    void configure(GatewayConfig& config) const override { config.maxAnswerRows = 10; }
};

// The wire carries no copy, and an answer cut short has its statement cancelled on the server
// rather than read to its end: either way the statement alone is taken back and the session's
// transaction goes on.
TEST_F(LibpqGateway, CopyIsRefusedAndACutAnswerEndsItsStatementOnly) {
    LineClient client = serverSession();
    exec(client, "insert into t values (1, 'kept')");
    for (const char* copy : {"copy t to stdout", "copy t from stdin"}) {
        EXPECT_THAT(client.request({"$tran2", copy}).body, ElementsAre(StartsWith("ERROR [0A000]")))
            << copy;
    }
    const Answer cut =
        client.request({"$tran1", "select g from generate_series(1, 10000000) as g"});
    ASSERT_TRUE(cut.complete);
    EXPECT_EQ(cut.body.size(), 2u + 10u + 1u) << testing::PrintToString(cut.body);
    EXPECT_EQ(single(client, "select count(*) from t"), "1");
    EXPECT_THAT(client.request({"$commit"}).body, ElementsAre("committed"));
    EXPECT_THAT(committedRows(), ElementsAre("1|kept"));
    // Nothing of the cut statement runs on.
    EXPECT_THAT(server_->adminQuery("select count(*) from pg_stat_activity where state = 'active' "
                                    "and query like '%generate_series(1, 10000000)%' and pid <> "
                                    "pg_backend_pid()"),
                ElementsAre("0"));
}

// A source without a login of its own: the client's user name and password go to libpq as
// they are, never into the connection string, and the server checks them.
class LibpqLogin : public ServerGateway {
protected:
    const ServerKind& kind() const override { return libpqKind(); }
    void configure(GatewayConfig& config) const override {
        std::string conninfo = server_->conninfo({});
        // The role and its password out of the string: the client brings them.
        const std::size_t user = conninfo.find(" user=");
        conninfo.erase(user, conninfo.find(" sslmode=") - user);
        config.sources["checked"] = {DataSource::Kind::Postgres, conninfo, std::nullopt};
    }
};

// The value of key in a conninfo of key=value words.
std::string settingOf(const std::string& conninfo, const std::string& key) {
    const std::size_t at = conninfo.find(" " + key + "=") + key.size() + 2;
    return conninfo.substr(at, conninfo.find(' ', at) - at);
}

TEST_F(LibpqLogin, TheClientsLoginIsTheServersToCheck) {
    const std::string conninfo = server_->conninfo({});
    const std::string role = settingOf(conninfo, "user");
    const std::string secret = settingOf(conninfo, "password");
    LineClient client = LineClient::open(port());
    EXPECT_THAT(client.connect(role + "/" + secret + "@checked").body,
                ElementsAre(StartsWith("connected to checked (PostgreSQL")));
    EXPECT_EQ(single(client, "select current_user"), role);

    // A wrong password, a name that would read as more settings if it were pasted into a
    // connection string, and an empty login (which libpq would fill in from the gateway's own
    // environment) are all refused.
    for (const std::string& credentials :
         {role + "/wrong@checked", role + " dbname=postgres/" + secret + "@checked",
          role + "/@checked", "/" + secret + "@checked"}) {
        LineClient other = LineClient::open(port());
        const Answer answer = other.connect(credentials);
        ASSERT_EQ(answer.body.size(), 2u) << credentials << testing::PrintToString(answer.body);
        EXPECT_EQ(answer.body[0], "ERROR") << credentials;
        EXPECT_THAT(answer.body[1], StartsWith("[28")) << credentials;
    }
}

// A primary and its streaming standby named in one host list with target_session_attrs=
// read-write: after the primary stops and the standby is promoted, the sessions of the old
// primary answer the lost-connection error, new sessions write on the new primary, and no
// committed row is lost.
TEST(LibpqFailover, NewSessionsWriteOnThePromotedStandbyAndNoCommittedRowIsLost) {
    if (testsupport::PostgresCluster::serverPrograms().empty()) {
        GTEST_SKIP() << "PostgreSQL's server is not installed";
    }
    testsupport::PostgresCluster primary;
    primary.superuserQuery("create table t (id integer primary key, v text)");
    primary.superuserQuery("alter table t owner to " + primary.user());
    testsupport::PostgresCluster standby(testsupport::PostgresCluster::StandbyOf{primary});
    ASSERT_THAT(standby.superuserQuery("select pg_is_in_recovery()"), ElementsAre("t"));

    GatewayConfig config;
    config.port = 0;
    config.encoding = "UTF-8";
    base::TemporaryFolder folder("gateway-failover");
    config.dataDir = folder.path() / "data";
    DataSource source{DataSource::Kind::Postgres,
                      "host=127.0.0.1,127.0.0.1 port=" + std::to_string(primary.port()) + "," +
                          std::to_string(standby.port()) + " dbname=" + primary.database() +
                          " user=" + primary.user() + " password=" + primary.password() +
                          " sslmode=disable target_session_attrs=read-write connect_timeout=5",
                      std::nullopt};
    source.ownLogin = true;
    config.sources["ha"] = source;
    Gateway gateway(config);
    std::thread server([&gateway] { gateway.run(); });
    const auto session = [&gateway] {
        LineClient client = LineClient::open(gateway.port());
        EXPECT_THAT(client.connect("anyone/@ha").body,
                    ElementsAre(StartsWith("connected to ha (PostgreSQL")));
        return client;
    };
    const auto exec = [](LineClient& client, const std::string& sql) {
        EXPECT_THAT(client.request({"$tran2", sql}).body,
                    ElementsAre(testing::Not(StartsWith("ERROR"))))
            << sql;
    };

    LineClient committer = session();
    exec(committer, "insert into t values (1, 'committed before')");
    ASSERT_THAT(committer.request({"$commit"}).body, ElementsAre("committed"));
    LineClient open = session();
    exec(open, "insert into t values (2, 'never committed')");
    // The committed row has reached the standby before the primary goes.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (standby.superuserQuery("select count(*) from t") != std::vector<std::string>{"1"}) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the standby never replayed";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    primary.stop();
    standby.promote();

    for (LineClient* old : {&committer, &open}) {
        const Answer failed = old->request({"$tran2", "insert into t values (4, 'old session')"});
        ASSERT_TRUE(failed.complete);
        EXPECT_THAT(failed.body, ElementsAre(StartsWith("ERROR [")));
        EXPECT_THAT(old->request({"$commit"}).body,
                    ElementsAre(AllOf(StartsWith("ERROR [08003]"),
                                      HasSubstr("connection to the database was lost"))));
    }
    LineClient fresh = session();
    EXPECT_EQ(fresh.request({"$tran1", "select pg_is_in_recovery()"}).body,
              (std::vector<std::string>{"pg_is_in_recovery", "1", "0"}));
    exec(fresh, "insert into t values (3, 'after the failover')");
    EXPECT_THAT(fresh.request({"$commit"}).body, ElementsAre("committed"));
    // An old session connects again, and reaches the new primary too.
    EXPECT_THAT(open.connect("anyone/@ha").body, ElementsAre(StartsWith("connected to ha")));
    exec(open, "insert into t values (4, 'reconnected')");
    EXPECT_THAT(open.request({"$commit"}).body, ElementsAre("committed"));

    EXPECT_THAT(standby.superuserQuery("select id, v from t order by id"),
                ElementsAre("1|committed before", "3|after the failover", "4|reconnected"));
    gateway.stop();
    server.join();
}

}  // namespace
}  // namespace gateway::testing_support
