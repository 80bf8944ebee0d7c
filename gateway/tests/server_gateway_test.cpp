// The gateway on real database servers: the same cases on a private PostgreSQL cluster (through
// its ODBC driver, and through libpq) and on a private MariaDB server per test, sessions over
// the wire as a client makes them.
#include "server_gateway.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/wire/wire_format.h"
#include "log_capture.h"

namespace gateway::testing_support {
namespace {

using testing::AllOf;
using testing::AnyOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

class EachServer : public ServerGateway, public testing::WithParamInterface<const ServerKind*> {
protected:
    const ServerKind& kind() const override { return *GetParam(); }

    // Ends the reader's transaction where its reads keep one snapshot, so that it sees what
    // was committed since.
    void freshSnapshot(LineClient& reader) const {
        if (kind().snapshotPerTransaction) {
            reader.request({"$roll"});
        }
    }
};

TEST_P(EachServer, CommitAndRollbackAreSeenFromASecondSession) {
    LineClient writer = serverSession();
    LineClient reader = serverSession();
    exec(writer, "insert into t values (1, 'kept')");
    EXPECT_EQ(single(reader, "select count(*) from t"), "0");
    EXPECT_THAT(writer.request({"$commit"}).body, ElementsAre("committed"));
    freshSnapshot(reader);
    EXPECT_EQ(single(reader, "select count(*) from t"), "1");

    exec(writer, "insert into t values (2, 'undone')");
    EXPECT_THAT(writer.request({"$roll"}).body, ElementsAre("rolled back"));
    EXPECT_EQ(single(reader, "select count(*) from t"), "1");
    EXPECT_THAT(committedRows(), ElementsAre("1|kept"));

    // A failed statement takes back itself alone: the work before it still commits.
    exec(writer, "insert into t values (3, 'before the failure')");
    EXPECT_THAT(writer.request({"$tran2", "insert into t values (1, 'duplicate')"}).body,
                ElementsAre(StartsWith("ERROR [" + kind().duplicateKeyState + "]")));
    EXPECT_THAT(writer.request({"$commit"}).body, ElementsAre("committed"));
    EXPECT_THAT(committedRows(), ElementsAre("1|kept", "3|before the failure"));

    // SQL of the client's own that ends the transaction: the next statement is in a new one.
    exec(writer, "commit");
    exec(writer, "insert into t values (4, 'after commit in SQL')");
    EXPECT_THAT(writer.request({"$roll"}).body, ElementsAre("rolled back"));
    freshSnapshot(reader);
    EXPECT_EQ(single(reader, "select count(*) from t"), "2");
}

TEST_P(EachServer, ReadOnlyRefusesWritesUntilReadWriteAgain) {
    LineClient client = serverSession();
    exec(client, "insert into t values (1, 'before')");
    // A transaction with changes keeps its mode: the switch waits for its end.
    EXPECT_THAT(client.request({"$reado"}).body,
                ElementsAre(AllOf(StartsWith("ERROR [25001]"), HasSubstr("commit or roll back"))));
    EXPECT_THAT(client.request({"$commit"}).body, ElementsAre("committed"));
    EXPECT_THAT(committedRows(), ElementsAre("1|before"));

    EXPECT_THAT(client.request({"$reado"}).body, ElementsAre("read-only"));
    EXPECT_EQ(single(client, kind().readOnlySetting), kind().readOnlyValue);
    // A statement that would leave read-only is refused, or undone with what the server said.
    EXPECT_THAT(client.request(kind().readOnlyUndos.front().front()).body,
                ElementsAre(AllOf(StartsWith("ERROR [25006]"), HasSubstr(kind().undoAnswer))));
    EXPECT_EQ(single(client, kind().readOnlySetting), kind().readOnlyValue);
    // Ending a transaction, by command or in SQL, does not end read-only.
    for (const std::vector<std::string>& end : {std::vector<std::string>{"$roll"},
                                                {"$commit"},
                                                {"$tran2", "rollback"},
                                                {"$tran2", "commit"}}) {
        EXPECT_THAT(client.request({"$tran2", "insert into t values (2, 'refused')"}).body,
                    ElementsAre(StartsWith("ERROR [25006]")))
            << end.back();
        client.request(end);
        EXPECT_THAT(client.request({"$tran2", "delete from t"}).body,
                    ElementsAre(StartsWith("ERROR [25006]")))
            << end.back();
    }
    // Nor can the session's own SQL undo it: a setting changed by one statement is put back
    // when the transaction ends, and a text of several statements is refused.
    for (const Requests& undo : kind().readOnlyUndos) {
        for (const std::vector<std::string>& request : undo) {
            client.request(request);
        }
        EXPECT_THAT(client.request({"$tran2", "insert into t values (3, 'written')"}).body,
                    ElementsAre(StartsWith("ERROR [25006]")))
            << undo.front().back();
        EXPECT_THAT(client.request({"$tran2", "delete from t"}).body,
                    ElementsAre(StartsWith("ERROR [25006]")))
            << undo.front().back();
    }
    for (const std::string& several :
         {kind().readOnlyUndos.front().front().back() +
              "; commit; insert into t values (8, 'written')",
          std::string("select 1;/* */insert into t values (9, 'written')")}) {
        EXPECT_THAT(client.request({"$tran2", several}).body,
                    ElementsAre(AllOf(StartsWith("ERROR [" + kind().severalStatementsState + "]"),
                                      HasSubstr(kind().severalStatementsAnswer))))
            << several;
    }
    EXPECT_THAT(committedRows(), ElementsAre("1|before"));
    EXPECT_EQ(single(client, "select count(*) from t"), "1");
    // Where reads keep a read-only transaction from becoming read-write, it ends first.
    if (!kind().readWriteAfterReads) {
        client.request({"$roll"});
    }
    EXPECT_THAT(client.request({"$readw"}).body, ElementsAre("read-write"));
    exec(client, "insert into t values (2, 'after')");
    EXPECT_THAT(client.request({"$roll"}).body, ElementsAre("rolled back"));
    exec(client, "insert into t values (3, 'after')");
    EXPECT_THAT(client.request({"$commit"}).body, ElementsAre("committed"));
    EXPECT_THAT(committedRows(), ElementsAre("1|before", "3|after"));
}

TEST_P(EachServer, NullAndJapaneseValuesComeAsStored) {
    LineClient client = serverSession();
    exec(client,
         "insert into t values (1, '東京タワー'), (2, NULL), (3, 'NULL'), (4, ''), "
         "(5, repeat('日本語', 400))");
    const Answer answer = client.request({"$tran1", "select id, v from t order by id"});
    ASSERT_TRUE(answer.complete);
    ASSERT_EQ(answer.body.size(), 12u) << testing::PrintToString(answer.body);
    EXPECT_EQ(answer.body[0], "id, v");
    EXPECT_EQ(answer.body[1], "2");
    std::vector<std::optional<std::string>> values;
    for (std::size_t row = 0; row < 5; ++row) {
        values.push_back(readValue(answer.body[3 + 2 * row]));
    }
    std::string longText;
    for (int i = 0; i < 400; ++i) {
        longText += "日本語";
    }
    EXPECT_THAT(values,
                ElementsAre(std::optional<std::string>("東京タワー"), std::nullopt,
                            std::optional<std::string>("NULL"), std::optional<std::string>(""),
                            std::optional<std::string>(longText)));
    // Values the client sends arrive whole too: the server counts characters, not bytes.
    EXPECT_EQ(
        single(client, "select " + kind().lengthFunction + "(v) from t where v = '東京タワー'"),
        "5");
}

TEST_P(EachServer, LostConnectionIsReportedOnEveryLaterRequest) {
    LineClient victim = serverSession();
    LineClient other = serverSession();
    exec(victim, "insert into t values (1, 'lost with the connection')");
    const std::string id = single(victim, kind().connectionIdSql);
    if (kind().killAnswer.empty()) {
        exec(other, kind().killSql(id));
    } else {
        ASSERT_EQ(single(other, kind().killSql(id)), kind().killAnswer);
    }

    const Answer failed = victim.request({"$tran2", "insert into t values (2, 'x')"});
    ASSERT_TRUE(failed.complete);
    EXPECT_THAT(failed.body, ElementsAre(StartsWith("ERROR [")));
    // Never "committed": the transaction is gone with the connection.
    for (const std::vector<std::string>& request :
         {std::vector<std::string>{"$commit"}, {"$roll"}, {"$tran2", "select 1"}, {"$reado"}}) {
        const Answer answer = victim.request(request);
        ASSERT_TRUE(answer.complete) << request.front();
        EXPECT_THAT(answer.body,
                    ElementsAre(AllOf(StartsWith("ERROR [08003]"),
                                      HasSubstr("connection to the database was lost"))))
            << request.front();
    }
    const Answer rows = victim.request({"$tran1", "select 1"});
    ASSERT_TRUE(rows.complete);
    ASSERT_EQ(rows.body.size(), 2u);
    EXPECT_THAT(rows.body[0], StartsWith("ERROR [08003]"));
    EXPECT_EQ(rows.body[1], "0");
    EXPECT_THAT(victim.request({"$shtables", "%"}).body,
                ElementsAre(StartsWith("ERROR [08003]"), "0"));

    EXPECT_TRUE(committedRows().empty());
    // A new connect starts afresh.
    EXPECT_THAT(victim.connect("anyone/@" + kind().source).body,
                ElementsAre(StartsWith("connected to " + kind().source)));
    EXPECT_EQ(single(victim, "select count(*) from t"), "0");
}

// Every escape from read-only that a session's own SQL could try: whatever the server makes of
// each, the writes after it, ended every way a client ends a transaction, commit nothing, and
// the session is read-only still.
TEST_P(EachServer, ReadOnlyEscapesWriteNothing) {
    for (const std::string& sql : kind().escapeSetup) {
        server_->adminQuery(sql);
    }
    const auto startAgain = [this] {
        server_->adminQuery("delete from t");
        server_->adminQuery("insert into t values (1, 'kept')");
        server_->adminQuery("drop table if exists u");
    };
    startAgain();
    int id = 100;
    for (const Requests& escape : kind().readOnlyEscapes) {
        const std::string name = testing::PrintToString(escape);
        LineClient client = serverSession();
        ASSERT_THAT(client.request({"$reado"}).body, ElementsAre("read-only")) << name;
        for (const std::vector<std::string>& request : escape) {
            ASSERT_TRUE(client.request(request).complete) << name;
        }
        for (const std::vector<std::string>& end :
             {std::vector<std::string>{"$commit"}, {"$tran2", "commit"}, {"$commit"}}) {
            client.request({"$tran2", fmt::format("insert into t values ({}, 'escaped')", ++id)});
            client.request({"$tran2", "delete from t where id = 1"});
            client.request(end);
        }
        const std::vector<std::string> rows = committedRows();
        const std::vector<std::string> tables = server_->adminQuery(kind().tableCountSql);
        EXPECT_THAT(rows, ElementsAre("1|kept")) << name;
        EXPECT_THAT(tables, ElementsAre("1")) << name;
        EXPECT_EQ(single(client, kind().readOnlySetting), kind().readOnlyValue) << name;
        EXPECT_THAT(client.request({"$tran2", "insert into t values (99, 'refused')"}).body,
                    ElementsAre(StartsWith("ERROR [")))
            << name;
        if (rows != std::vector<std::string>{"1|kept"} || tables != std::vector<std::string>{"1"}) {
            startAgain();
        }
    }
}

// Sessions whose connections open at the same moment: drivers that are not safe to connect
// from two threads at once (under ThreadSanitizer, PostgreSQL's calls setlocale from both)
// connect one at a time, and every session gets its own connection.
TEST_P(EachServer, SessionsConnectingAtOnceEachGetTheirConnection) {
    std::vector<LineClient> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(LineClient::open(port()));
    }
    for (LineClient& client : clients) {
        client.sendLine("$ncon");
        client.sendLine("anyone/@" + kind().source);
    }
    std::vector<std::string> ids;
    for (LineClient& client : clients) {
        EXPECT_THAT(client.readAnswer().body,
                    ElementsAre(StartsWith("connected to " + kind().source)));
        ids.push_back(single(client, kind().connectionIdSql));
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

// The client learns why the database refused the login, but not where the database is; the
// gateway's log keeps the driver's whole text.
TEST_P(EachServer, LoginFailuresNameNoServerAddress) {
    const std::string good = sourceTarget();
    std::smatch port;
    ASSERT_TRUE(std::regex_search(good, port, std::regex(kind().portPattern)));
    stopGateway();
    LogCapture log;
    startServerGateway([this, &good](GatewayConfig& config) {
        config.sources["wrong"] = {
            kind().sourceKind,
            std::regex_replace(good, std::regex(kind().passwordPattern), kind().wrongPassword),
            std::nullopt};
        config.sources["closed"] = {
            kind().sourceKind,
            std::regex_replace(good, std::regex(kind().portPattern), kind().closedPort),
            std::nullopt};
        // Both name the login of their own: no user and password come from the client.
        config.sources["wrong"].ownLogin = true;
        config.sources["closed"].ownLogin = true;
    });
    for (const char* source : {"wrong", "closed"}) {
        LineClient client = LineClient::open(this->port());
        const Answer answer = client.connect(std::string("anyone/@") + source);
        ASSERT_EQ(answer.body.size(), 2u) << source << testing::PrintToString(answer.body);
        EXPECT_EQ(answer.body[0], "ERROR");
        EXPECT_THAT(answer.body[1], AllOf(Not(HasSubstr("127.0.0.1")), Not(HasSubstr("localhost")),
                                          Not(HasSubstr(port[1].str())), Not(HasSubstr("port 1"))))
            << source;
        if (std::string(source) == "wrong") {
            EXPECT_THAT(answer.body[1], HasSubstr(kind().wrongPasswordAnswer));
        }
    }
    // Its sessions end before the log goes back to the logger from before.
    stopGateway();
    std::vector<std::string> failures;
    for (const std::string& line : log.lines()) {
        if (line.find(kind().connectFailureLog) != std::string::npos) {
            failures.push_back(line);
        }
    }
    const auto named = AnyOf(HasSubstr("127.0.0.1"), HasSubstr("localhost"));
    EXPECT_THAT(failures, ElementsAre(named, named));
}

// "$cancel" while a statement runs reaches the server (through ODBC's SQLCancel, or libpq's
// PQcancel): the statement is answered [HY008] and the session goes on, its earlier work still
// there.
TEST_P(EachServer, CancelLineCancelsTheRunningStatement) {
    LineClient client = serverSession();
    exec(client, "insert into t values (1, 'before the cancel')");
    client.sendLine("$tran2");
    client.sendLine(kind().product == "PostgreSQL" ? "select pg_sleep(60)" : "select sleep(60)");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gateway_->runningStatements() == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Well inside the statement, past the driver's own start.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto cancelledAt = std::chrono::steady_clock::now();
    client.sendLine("$cancel");
    const Answer answer = client.readAnswer();
    ASSERT_TRUE(answer.complete);
    EXPECT_THAT(answer.body,
                ElementsAre(StartsWith("ERROR [HY008] cancelled at the client's request")));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(10));
    EXPECT_EQ(single(client, "select v from t where id = 1"), "before the cancel");
}

// A COPY to or from the client has no way over the wire: PostgreSQL's ODBC driver would wait
// for copy data for ever, holding the session. Both PostgreSQL paths refuse it, and the session
// and its transaction go on.
TEST_P(EachServer, CopyToOrFromTheClientIsRefused) {
    if (kind().product != "PostgreSQL") {
        GTEST_SKIP() << "COPY is PostgreSQL's";
    }
    LineClient client = serverSession();
    exec(client, "insert into t values (1, 'before the copy')");
    for (const char* copy :
         {"copy t to stdout", "COPY (select 1) TO STDOUT", "copy t from stdin"}) {
        const Answer answer = client.request({"$tran2", copy});
        ASSERT_TRUE(answer.complete) << copy;
        EXPECT_THAT(answer.body, ElementsAre(StartsWith("ERROR [0A000]"))) << copy;
    }
    EXPECT_EQ(single(client, "select v from t where id = 1"), "before the copy");
}

INSTANTIATE_TEST_SUITE_P(Servers, EachServer,
                         testing::Values(&postgresKind(), &libpqKind(), &mariadbKind()),
                         [](const testing::TestParamInfo<const ServerKind*>& info) {
                             return info.param->name;
                         });

}  // namespace
}  // namespace gateway::testing_support
