// The client's own connection object against the real gateway: what the client shows is
// what the gateway answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gateway_fixture.h"
#include "network.h"

namespace gateway::testing_support {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

// Drives the client's NetWork class against a live gateway, so that a disagreement between the two
// about the protocol shows up. NConnect and the Send methods put a request out, and the Rece that
// follows leaves its answer in get_list in place of the one before. Each request is therefore
// paired with a Rece, even where the answer is not looked at.
class NetWorkAgainstGateway : public GatewayFixture {
protected:
    // A NetWork aimed at the fixture's gateway, with data source dsn.
    std::unique_ptr<NetWork> client(const std::string& dsn) {
        NetWork::Options options;
        // The expected texts are UTF-8 literals, so the wire has to carry the same encoding for
        // '東京' to compare equal.
        options.wireCharset = "UTF-8";
        auto net = std::make_unique<NetWork>(options);
        net->ServerName = "127.0.0.1";
        net->ServerPort = port();
        net->s_username = "Admin";
        net->s_passwd = "";
        net->s_dsn = dsn;
        return net;
    }
};

TEST_F(NetWorkAgainstGateway, SessionFromConnectToDisconnect) {
    startGateway();
    auto net = client("main");
    ASSERT_TRUE(net->NConnect()) << net->strError.value_or("");
    net->Rece();
    EXPECT_THAT(net->get_list, ElementsAre(StartsWith("connected to main")));

    ASSERT_TRUE(net->Send2("CREATE TABLE t (id INTEGER, v TEXT)"));
    net->Rece();
    ASSERT_TRUE(net->Send2("INSERT INTO t VALUES (1, '東京'), (2, NULL)"));
    net->Rece();
    EXPECT_THAT(net->get_list, ElementsAre("2 rows affected"));
    ASSERT_TRUE(net->Send3("$commit"));
    net->Rece();
    EXPECT_THAT(net->get_list, ElementsAre("committed"));

    ASSERT_TRUE(net->Send("select id, v from t order by id"));
    net->Rece();
    // Column names, the row count, then the values row by row: 1 and 東京, 2 and NULL.
    EXPECT_THAT(net->get_list, ElementsAre("id, v", "2", "1", "東京", "2", "NULL"));

    // With two arguments the parameter comes first and the command second.
    ASSERT_TRUE(net->Send3("t%", "$shtables"));
    net->Rece();
    EXPECT_THAT(net->get_list, ElementsAre("TABLE_NAME, TABLE_TYPE", "2", "t", "TABLE"));

    ASSERT_TRUE(net->Send3("$reado"));
    net->Rece();
    // This refusal is also the proof that $reado took effect, since its own answer is not checked.
    ASSERT_TRUE(net->Send2("DELETE FROM t"));
    net->Rece();
    EXPECT_THAT(net->get_list, ElementsAre(StartsWith("ERROR [25006] the session is read-only")));

    EXPECT_TRUE(net->DisConnect());
    EXPECT_FALSE(net->isConnected());
}

TEST_F(NetWorkAgainstGateway, RefusedConnectAnswersErrorAndTheReason) {
    startGateway();
    auto net = client("DRIVER=x;Database=y");
    // True although the gateway refuses the session: the refusal is found only in the answer that
    // Rece reads.
    ASSERT_TRUE(net->NConnect());
    net->Rece();
    // A connection string given as the data source is looked up like a name and not found. Unlike
    // an SQL error, the refusal takes two lines.
    EXPECT_THAT(net->get_list, ElementsAre("ERROR", "unknown data source"));
    EXPECT_TRUE(net->DisConnect());
}

TEST_F(NetWorkAgainstGateway, ValuesThatLookLikeTheTerminatorDoNotEndTheAnswer) {
    startGateway();
    auto net = client("main");
    ASSERT_TRUE(net->NConnect());
    net->Rece();
    ASSERT_TRUE(net->Send("select '$ENDLINE$', 'a' || char(10) || 'b', 'after'"));
    net->Rece();
    // Column names, row count and three values; fatal, because the lines below index into the
    // list.
    ASSERT_EQ(net->get_list.size(), 5u);
    // The gateway puts a backslash before a value equal to the terminator and sends a line feed as
    // the two characters \n. get_list keeps both in that escaped form.
    EXPECT_EQ(net->get_list[2], "\\$ENDLINE$");
    EXPECT_EQ(net->get_list[3], "a\\nb");
    EXPECT_EQ(net->get_list[4], "after");
    EXPECT_TRUE(net->DisConnect());
}

}  // namespace
}  // namespace gateway::testing_support
