// The gateway on a real MariaDB server, through MariaDB's own ODBC driver: a private server
// per test (testing/mariadb_server.h), sessions over the wire as a client makes them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gateway/wire_format.h"
#include "gateway_fixture.h"
#include "testing/mariadb_server.h"

namespace gateway::testing_support {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Runs the gateway between socket clients and a MariaDB server started afresh for the test. A
// request goes from a LineClient through the gateway and the ODBC driver to the server, while
// committedRows goes round the gateway and reads the table as root, so it shows what was really
// stored. Sessions from mariaSession are separate database connections, which the isolation and
// kill tests rely on. A transaction stays open across requests until $commit, $roll or SQL that
// ends it, so the order of requests in a test matters.
class MariadbGateway : public GatewayFixture {
protected:
    void SetUp() override {
        // A machine without the server skips the test, but one with the server and no driver fails
        // below, so a half-finished installation cannot pass unnoticed.
        if (!testsupport::MariadbServer::installed()) {
            GTEST_SKIP() << "MariaDB's server is not installed";
        }
        ASSERT_FALSE(testsupport::MariadbServer::odbcDriver().empty())
            << "MariaDB's server is installed but its ODBC driver (odbc-mariadb) is not";
        server_ = std::make_unique<testsupport::MariadbServer>();
        // The server and its table must exist before the gateway starts, because the configuration
        // callback reads server_. InnoDB is named since the tests need a transactional engine: in
        // one without transactions, a row would outlive $roll.
        server_->rootQuery("create table t (id integer primary key, v text) engine=InnoDB");
        startGateway([this](GatewayConfig& config) {
            config.sources["maria"] = {DataSource::Kind::ConnectionString,
                                       server_->connectionString(), std::nullopt};
        });
    }

    LineClient mariaSession() {
        LineClient client = LineClient::open(port());
        const Answer answer = client.connect("anyone/@maria");
        // EXPECT rather than ASSERT, because a fatal assertion can only return from a void
        // function. After a failed connect the test goes on with this client.
        EXPECT_THAT(answer.body, ElementsAre(StartsWith("connected to maria (MariaDB")));
        return client;
    }

    // Reads one value from an answer of exactly three lines: column name, row count, value. For
    // "select count(*) from t" on an empty table that is "count(*)", "1", "0", and the result is
    // "0". Any other size is recorded as a failure and gives an empty string. The query leaves the
    // session's transaction open.
    static std::string single(LineClient& client, const std::string& sql) {
        const Answer answer = client.request({"$tran1", sql});
        EXPECT_TRUE(answer.complete) << sql;
        EXPECT_EQ(answer.body.size(), 3u) << sql << ": " << testing::PrintToString(answer.body);
        return answer.body.size() == 3 ? answer.body[2] : std::string();
    }

    // Each row comes back as its columns joined by "|", such as "1|kept"; coalesce turns NULL into
    // a visible "<null>".
    std::vector<std::string> committedRows() const {
        return server_->rootQuery("select id, coalesce(v, '<null>') from t order by id");
    }

    std::unique_ptr<testsupport::MariadbServer> server_;
};

TEST_F(MariadbGateway, CommitAndRollbackAreSeenFromASecondSession) {
    LineClient writer = mariaSession();
    LineClient reader = mariaSession();
    exec(writer, "insert into t values (1, 'kept')");
    // The count is 0 because the insert is not committed yet. This query also fixes the reader's
    // snapshot, so without the $roll below the later count would still be 0.
    EXPECT_EQ(single(reader, "select count(*) from t"), "0");
    EXPECT_THAT(writer.request({"$commit"}).body, ElementsAre("committed"));
    // The reader's own snapshot ends with its transaction.
    reader.request({"$roll"});
    EXPECT_EQ(single(reader, "select count(*) from t"), "1");
    exec(writer, "insert into t values (2, 'undone')");
    EXPECT_THAT(writer.request({"$roll"}).body, ElementsAre("rolled back"));
    EXPECT_THAT(committedRows(), ElementsAre("1|kept"));
}

TEST_F(MariadbGateway, ReadOnlyRefusesWritesUntilReadWriteAgain) {
    LineClient client = mariaSession();
    exec(client, "insert into t values (1, 'before')");
    // The insert above is still uncommitted, so the switch is refused and the session stays as it
    // was. It succeeds only after the commit.
    EXPECT_THAT(client.request({"$reado"}).body,
                ElementsAre(AllOf(StartsWith("ERROR [25001]"), HasSubstr("commit or roll back"))));
    EXPECT_THAT(client.request({"$commit"}).body, ElementsAre("committed"));
    EXPECT_THAT(client.request({"$reado"}).body, ElementsAre("read-only"));
    // Read-only mode must outlast every way of ending a transaction used here: both commands and a
    // plain SQL rollback. The first element spells out its type so that the list's type can be
    // deduced.
    for (const std::vector<std::string>& end :
         {std::vector<std::string>{"$roll"}, {"$commit"}, {"$tran2", "rollback"}}) {
        EXPECT_THAT(client.request({"$tran2", "insert into t values (2, 'refused')"}).body,
                    ElementsAre(StartsWith("ERROR [25006]")))
            << end.back();
        client.request(end);
    }
    // The session's own SQL cannot undo it: a setting changed by one statement is put back
    // when the transaction ends, and a text of several statements is refused.
    using Requests = std::vector<std::vector<std::string>>;
    for (const Requests& undo :
         {Requests{{"$tran2", "set session transaction read write"}, {"$tran2", "commit"}},
          Requests{{"$tran2", "set @@session.tx_read_only = 0"}, {"$commit"}},
          Requests{{"$tran2", "set session transaction read write"}, {"$roll"}}}) {
        // These answers are not checked: whatever the server says to them, what counts is that the
        // insert afterwards is still refused.
        for (const std::vector<std::string>& request : undo) {
            client.request(request);
        }
        EXPECT_THAT(client.request({"$tran2", "insert into t values (3, 'written')"}).body,
                    ElementsAre(StartsWith("ERROR [25006]")))
            << undo.front().back();
    }
    // Sent as one text, these statements would lift the setting, start a new transaction and write
    // before the gateway had a chance to put the setting back.
    EXPECT_THAT(client
                    .request({"$tran2",
                              "set session transaction read write; commit; "
                              "insert into t values (3, 'written')"})
                    .body,
                ElementsAre(AllOf(StartsWith("ERROR [25006]"), HasSubstr("several"))));
    client.request({"$roll"});
    EXPECT_THAT(client.request({"$readw"}).body, ElementsAre("read-write"));
    exec(client, "insert into t values (2, 'after')");
    EXPECT_THAT(client.request({"$commit"}).body, ElementsAre("committed"));
    // Id 2 is free for 'after' only because the refused inserts with ids 2 and 3 left nothing
    // behind.
    EXPECT_THAT(committedRows(), ElementsAre("1|before", "2|after"));
}

TEST_F(MariadbGateway, NullAndJapaneseValuesComeAsStored) {
    LineClient client = mariaSession();
    // Four kinds of value that are easily confused or cut short: NULL, the text 'NULL', the empty
    // text, and a long one of 1200 characters, which is 3600 bytes in UTF-8.
    exec(client,
         "insert into t values (1, '東京タワー'), (2, NULL), (3, 'NULL'), (4, ''), "
         "(5, repeat('日本語', 400))");
    const Answer answer = client.request({"$tran1", "select id, v from t order by id"});
    ASSERT_TRUE(answer.complete);
    // Twelve lines: the column names, the row count, then five rows of two values.
    ASSERT_EQ(answer.body.size(), 12u) << testing::PrintToString(answer.body);
    std::vector<std::optional<std::string>> values;
    for (std::size_t row = 0; row < 5; ++row) {
        // The id of a row is at 2 + 2 * row and v follows it, so v is at 3 for the first row and
        // at 11 for the last.
        values.push_back(WireFormat::readValue(answer.body[3 + 2 * row]));
    }
    std::string longText;
    for (int i = 0; i < 400; ++i) {
        longText += "日本語";
    }
    EXPECT_THAT(values,
                ElementsAre(std::optional<std::string>("東京タワー"), std::nullopt,
                            std::optional<std::string>("NULL"), std::optional<std::string>(""),
                            std::optional<std::string>(longText)));
    // The server counts 5 characters in these 15 bytes. Text stored under a wrong character set
    // could read back correctly and still give another count.
    EXPECT_EQ(single(client, "select char_length(v) from t where v = '東京タワー'"), "5");
}

TEST_F(MariadbGateway, LostConnectionIsReportedOnEveryLaterRequest) {
    LineClient victim = mariaSession();
    LineClient other = mariaSession();
    exec(victim, "insert into t values (1, 'lost with the connection')");
    // This is the id of the gateway's connection for the victim's session, which the other session
    // needs in order to kill it.
    const std::string id = single(victim, "select connection_id()");
    exec(other, "kill connection " + id);

    // The first request after the kill meets the broken connection itself, so only the start of
    // the error is checked. From then on the answer is fixed as 08003.
    const Answer failed = victim.request({"$tran2", "insert into t values (2, 'x')"});
    ASSERT_TRUE(failed.complete);
    EXPECT_THAT(failed.body, ElementsAre(StartsWith("ERROR [")));
    // Even $commit and $roll must fail here: "committed" would claim that the lost insert had been
    // saved.
    for (const std::vector<std::string>& request :
         {std::vector<std::string>{"$commit"}, {"$roll"}, {"$tran2", "select 1"}, {"$reado"}}) {
        const Answer answer = victim.request(request);
        ASSERT_TRUE(answer.complete) << request.front();
        EXPECT_THAT(answer.body,
                    ElementsAre(AllOf(StartsWith("ERROR [08003]"),
                                      HasSubstr("connection to the database was lost"))))
            << request.front();
    }
    // The server rolled the first insert back with its connection, and the second never took
    // effect.
    EXPECT_TRUE(committedRows().empty());
}

}  // namespace
}  // namespace gateway::testing_support
