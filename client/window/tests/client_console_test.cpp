/*
 * Runs the console loop in process and compares both ends of it: the bytes the gateway received
 * and the text written to the output and error streams. Each test queues the gateway's script
 * first, then hands the whole input to runConsole, which returns when the input or an "$exit" ends
 * the loop. The fixture records exit statuses instead of letting the process end. Line counts
 * given to the gateway are totals for a session and include the two lines of the connect request.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "client_fixture.h"

namespace sqlclient {

namespace {

using namespace std::chrono_literals;

// The console loop on string streams, against the scripted gateway.
class ClientConsoleTest : public ClientFixture {
protected:
    // The client gets pointers to the fixture's streams; TearDown destroys it before they go.
    // Meant for one call per test, as str() replaces the text but does not reset the stream's
    // state flags.
    void runConsole(const std::string& input) {
        in.str(input);
        client->setConsoleStreams({&in, &out, &err});
        client->cmd_com();
    }

    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
};

struct ConsoleCase {
    const char* name;
    const char* input;
    // One entry per request that reaches the gateway: how many lines that request has ("$tran2"
    // and its text are 2, "$commit" is 1) and the answer to send back.
    std::vector<std::pair<std::size_t, std::vector<std::string>>> answers;  // lines, body
    const char* sent;  // after the connect request, up to and including "$dis"
    const char* printed;
};

class ClientConsoleRunTest : public ClientConsoleTest,
                             public testing::WithParamInterface<ConsoleCase> {};

TEST_P(ClientConsoleRunTest, RunsTheStatementsOfTheInput) {
    const ConsoleCase& c = GetParam();
    PeerScript script = acceptingSession();
    // Starts at the two connect lines and grows with each request: for "TwoStatementsOnALine" the
    // script answers at 4 and 6 lines, and the check below waits for 7, the last being "$dis".
    std::size_t lines = 2;
    for (const auto& [requestLines, body] : c.answers) {
        lines += requestLines;
        script.awaitLines(lines).sendAnswer(body);
    }
    gateway.session.addScript(std::move(script));
    runConsole(c.input);
    // Exactly one exit, with status 0, whether "$exit" or the end of the input caused it.
    EXPECT_EQ(exitStatuses, std::vector<int>{0});
    EXPECT_EQ(sentAfterConnect(lines + 1), c.sent);
    EXPECT_EQ(out.str(), c.printed);
    EXPECT_EQ(err.str(), "");
}

// Answers in row layout carry a heading, the number of columns, then the values row by row: "a,
// b", "2", "1", "x", "2", "y" prints as two rows of two. The "TABLES" heading is not printed.
// "$exit" leaves no newline after its prompt, while the end of the input does.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ClientConsoleRunTest,
    testing::Values(ConsoleCase{"TwoStatementsOnALine",
                                "a;;b;\n",
                                {{2, {"ra"}}, {2, {"rb"}}},
                                "$tran2\r\na\r\n$tran2\r\nb\r\n$dis\r\n",
                                "SQL>ra\nrb\nSQL>\n"},
                    ConsoleCase{"StatementOverTwoLines",
                                "a\nb;\n",
                                {{2, {"r"}}},
                                "$tran2\r\na b\r\n$dis\r\n",
                                "SQL>SQL>r\nSQL>\n"},
                    ConsoleCase{"SeparatorAloneWaits", ";\n", {}, "$dis\r\n", "SQL>SQL>\n"},
                    ConsoleCase{"BlankLinesOnlyPrompt", "\n  \n", {}, "$dis\r\n", "SQL>SQL>SQL>\n"},
                    ConsoleCase{"QueryRows",
                                "select a, b from t;\n",
                                {{2, {"a, b", "2", "1", "x", "2", "y"}}},
                                "$tran1\r\nselect a, b from t\r\n$dis\r\n",
                                "SQL>\na, b\n1, x\n2, y\nSQL>\n"},
                    ConsoleCase{"TablesRows",
                                "$shtables %;\n",
                                {{2, {"TABLES", "1", "t", "u"}}},
                                "$shtables\r\n%\r\n$dis\r\n",
                                "SQL>\nt\nu\nSQL>\n"},
                    ConsoleCase{"OtherCommandLines",
                                "$commit;\n",
                                {{1, {"committed", "ok"}}},
                                "$commit\r\n$dis\r\n",
                                "SQL>committed\nok\nSQL>\n"},
                    ConsoleCase{"ExitEndsAtOnce", "$exit;\nselect 1;\n", {}, "$dis\r\n", "SQL>"},
                    ConsoleCase{"DisconnectThenStatement",
                                "$dis;\nx;\n",
                                {},
                                "$dis\r\n",
                                "SQL>SQL>接続できていません。\nSQL>\n"}),
    [](const testing::TestParamInfo<ConsoleCase>& info) { return info.param.name; });

// "$shtables" without a pattern fails in the client and sends nothing, so the script's first
// answer, at 2 + 2 = 4 lines, belongs to "b".
TEST_F(ClientConsoleTest, FailedStatementIsDroppedAndTheRestWaitsForInput) {
    gateway.session.addScript(
        acceptingSession().awaitLines(4).sendAnswer({"ok"}).awaitLines(6).sendAnswer({"rc"}));
    runConsole("$shtables; b;\nc\n");
    EXPECT_EQ(err.str(), "エラー!\"$shtables\" には引数としてテーブル名のパターンが要ります\n");
    // "b" waited for the next non-empty input, then ran; "c" waited for a ";"
    // and ran at the end of the input, which brought none.
    EXPECT_EQ(sentAfterConnect(7), "$tran2\r\nb\r\n$tran2\r\nc\r\n$dis\r\n");
    EXPECT_EQ(out.str(), "SQL>SQL>ok\nSQL>rc\n\n");
    EXPECT_EQ(exitStatuses, std::vector<int>{0});
}

TEST_F(ClientConsoleTest, CharacterTheWireCannotCarryIsRefusedByName) {
    // Starts from the fixture's options to keep its short time-outs. The connection object is
    // static, but SetUp sets fresh options, so the charset does not carry over to the next test.
    NetWork::Options options = Client::netcon.options();
    options.wireCharset = "CP932";
    Client::netcon.setOptions(options);
    gateway.session.addScript(acceptingSession().awaitLines(4).sendAnswer({"ok"}));
    runConsole("select '𠮷';\ninsert into t values('吉');\n");
    EXPECT_EQ(err.str(),
              "エラー!文字「𠮷」(U+20BB7) はゲートウェイとの文字コード CP932 では送れません。"
              "何も送っていません\n");
    // Five lines in all leave no room for the refused select; 吉 arrives as its two CP932 bytes.
    EXPECT_EQ(sentAfterConnect(5), "$tran2\r\ninsert into t values('\x8b\x67')\r\n$dis\r\n");
}

// Scripts are used in the order added, one per session. Session 0 ends at 2 + 1 lines and session
// 1 at 2 + 2 + 1.
TEST_F(ClientConsoleTest, ReconnectWithCon) {
    gateway.session.addScript(acceptingSession());
    gateway.session.addScript(acceptingSession().awaitLines(4).sendAnswer({"ok"}));
    runConsole("$con;\nx;\n");
    // The first session ended when "$con" made a new one.
    EXPECT_EQ(gateway.session.waitForLines(0, 3), std::string(kConnectLines) + "$dis\r\n");
    EXPECT_EQ(gateway.session.waitForLines(1, 5),
              std::string(kConnectLines) + "$tran2\r\nx\r\n$dis\r\n");
    EXPECT_EQ(out.str(), "SQL>SQL>ok\nSQL>\n");
}

TEST_F(ClientConsoleTest, RefusedConnectIsReported) {
    // A first line other than "OK" refuses the connect, and the next line is shown as the reason.
    gateway.session.addScript(PeerScript().awaitLines(2).sendAnswer({"ERROR", "no such DSN"}));
    runConsole("");
    EXPECT_EQ(out.str(), "接続エラーが発生しました。\nno such DSN\nSQL>\n");
}

TEST_F(ClientConsoleTest, UnreachableGatewayStillGivesThePrompt) {
    ScriptedPeer probe;
    // The port accepts connections and closes them at once, so the connect fails without waiting
    // for a time-out.
    probe.setDefaultScript(PeerScript().close());
    client->init({"port_no=" + std::to_string(probe.port())});
    testing::internal::CaptureStdout();
    runConsole("x;\n$exit;\n");
    const std::string stdoutText = testing::internal::GetCapturedStdout();
    // This message goes to the process's standard output, not to the stream given to the client,
    // hence the capture around the run.
    EXPECT_NE(stdoutText.find("接続エラー:"), std::string::npos) << stdoutText;
    EXPECT_EQ(out.str(), "SQL>接続できていません。\nSQL>");
    EXPECT_EQ(exitStatuses, std::vector<int>{0});
}

}  // namespace

}  // namespace sqlclient
