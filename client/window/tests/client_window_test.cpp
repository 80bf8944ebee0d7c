#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCursor>

#include "client_fixture.h"
#include "text_field.h"

namespace sqlclient {

namespace {

using namespace std::chrono_literals;

const char* const kOtherButtons[] = {"dis_btn",  "ro_btn",    "rw_btn",  "go_btn",  "clrU_btn",
                                     "clrD_btn", "rerun_btn", "cmt_btn", "roll_btn"};

class ClientWindowTest : public ClientFixture {
protected:
    void expectConnectedButtons(bool connected) {
        EXPECT_EQ(button("con_btn")->isEnabled(), !connected);
        for (const char* name : kOtherButtons) {
            EXPECT_EQ(button(name)->isEnabled(), connected) << name;
        }
    }

    void connectWith(PeerScript script) {
        gateway.session.addScript(std::move(script));
        ASSERT_TRUE(press("con_btn"));
        ASSERT_EQ(upper(), QStringLiteral("\n接続できました！！"));
        client->msg_text->clear();
    }
};

TEST_F(ClientWindowTest, ConnectAndDisconnectSwitchTheButtons) {
    expectConnectedButtons(false);
    gateway.session.addScript(acceptingSession());
    EXPECT_TRUE(press("con_btn"));
    EXPECT_EQ(upper(), QStringLiteral("\n接続できました！！"));
    expectConnectedButtons(true);
    EXPECT_TRUE(Client::netcon.get_list.empty());

    EXPECT_TRUE(press("dis_btn"));
    EXPECT_EQ(upper(), QStringLiteral("\n接続できました！！\n切断できました！！"));
    expectConnectedButtons(false);
    EXPECT_EQ(sentAfterConnect(3), "$dis\r\n");
    EXPECT_TRUE(gateway.session.waitForClientClose(0));
}

TEST_F(ClientWindowTest, RefusedConnectShowsTheReasonAndKeepsConnectEnabled) {
    gateway.session.addScript(PeerScript().awaitLines(2).sendAnswer({"ERROR", "bad password"}));
    EXPECT_TRUE(press("con_btn"));
    EXPECT_EQ(upper(), QStringLiteral("\n接続エラーが発生しました。\nbad password"));
    expectConnectedButtons(false);
    EXPECT_TRUE(Client::netcon.get_list.empty());

    // The session stayed open; the next connect ends it first.
    gateway.session.addScript(acceptingSession());
    EXPECT_TRUE(press("con_btn"));
    EXPECT_EQ(gateway.session.waitForLines(0, 3).substr(std::string(kConnectLines).size()),
              "$dis\r\n");
    expectConnectedButtons(true);
}

TEST_F(ClientWindowTest, FailedHandshakeShowsTheFailureAndClosesTheSession) {
    ScriptedPeer probe;
    probe.setDefaultScript(PeerScript().sendLine("not a port").close());
    client = std::make_unique<Client>();
    client->init({"hostsname=127.0.0.1", "port_no=" + std::to_string(probe.port())});
    EXPECT_TRUE(press("con_btn"));
    EXPECT_TRUE(upper().startsWith(QStringLiteral("\n接続エラー:"))) << upper().toStdString();
    EXPECT_GT(upper().size(), QStringLiteral("\n接続エラー:").size());
    EXPECT_FALSE(Client::netcon.isConnected());
    expectConnectedButtons(false);
}

TEST_F(ClientWindowTest, ConnectWaitsForALateAnswer) {
    // Two read time-outs pass before the answer comes.
    gateway.session.addScript(PeerScript().awaitLines(2).pause(700ms).sendAnswer({"OK"}));
    EXPECT_TRUE(press("con_btn"));
    EXPECT_EQ(upper(), QStringLiteral("\n接続できました！！"));
    expectConnectedButtons(true);
}

TEST_F(ClientWindowTest, ConnectWaitIsBounded) {
    client->setConnectAnswerWait(500ms);
    gateway.session.addScript(PeerScript().awaitLines(2));
    EXPECT_TRUE(press("con_btn"));
    EXPECT_TRUE(upper().startsWith(QStringLiteral("\n接続エラー:"))) << upper().toStdString();
    EXPECT_FALSE(Client::netcon.isConnected());
    EXPECT_TRUE(gateway.session.waitForClientClose(0));
    expectConnectedButtons(false);
}

TEST_F(ClientWindowTest, ConnectionDroppedBeforeTheAnswerIsNoSuccess) {
    gateway.session.addScript(PeerScript().awaitLines(2).close());
    EXPECT_TRUE(press("con_btn"));
    EXPECT_TRUE(upper().startsWith(QStringLiteral("\n接続エラー:"))) << upper().toStdString();
    EXPECT_FALSE(Client::netcon.isConnected());
    expectConnectedButtons(false);
}

// One run of the lower area: what the gateway answers, what goes out after the
// connect request, what the upper area shows and whether the press counts as
// handled.
struct RunCase {
    const char* name;
    const char* lower;
    std::vector<std::pair<std::size_t, std::vector<std::string>>> answers;  // lines, body
    const char* sent;
    const char* shown;
    bool handled;
};

class ClientRunTest : public ClientWindowTest, public testing::WithParamInterface<RunCase> {};

TEST_P(ClientRunTest, RunsTheLowerArea) {
    const RunCase& c = GetParam();
    PeerScript script = acceptingSession();
    std::size_t lines = 2;
    for (const auto& [requestLines, body] : c.answers) {
        lines += requestLines;
        script.awaitLines(lines).sendAnswer(body);
    }
    connectWith(std::move(script));
    client->msg_in->setPlainText(QString::fromUtf8(c.lower));
    EXPECT_EQ(press("go_btn"), c.handled);
    EXPECT_EQ(upper().toStdString(), c.shown);
    // One more request proves nothing else went out in between.
    Client::netcon.Send3("$probe");
    EXPECT_EQ(sentAfterConnect(lines + 1), std::string(c.sent) + "$probe\r\n");
    EXPECT_EQ(client->save_sql, c.lower);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, ClientRunTest,
    testing::Values(
        RunCase{"QueryThenUpdate",
                "select a from t; update t set a=1",
                {{2, {"a", "1", "x", "y"}}, {2, {"1 row updated"}}},
                "$tran1\r\nselect a from t\r\n$tran2\r\nupdate t set a=1\r\n",
                "\na\nx\ny\n1 row updated",
                true},
        RunCase{
            "BlankPieceEndsTheRun", "a; ;b", {{2, {"done"}}}, "$tran2\r\na\r\n", "\ndone", true},
        RunCase{"UpperCaseSelectIsNoQuery",
                "SELECT a from t",
                {{2, {"x"}}},
                "$tran2\r\nSELECT a from t\r\n",
                "\nx",
                true},
        RunCase{"RowsRunOutInsideARow",
                "select * from t",
                {{2, {"h", "3", "1", "2", "3", "4"}}},
                "$tran1\r\nselect * from t\r\n",
                "\nh\n1, 2, 3\n4, \nエラー値が行の途中で終わりました（1 行に 3 "
                "個のところ、値は全部で 4 個）",
                false},
        RunCase{"FailureSkipsTheRest",
                "select 1; select 2",
                {{2, {"h", "x"}}},
                "$tran1\r\nselect 1\r\n",
                "\nh\nエラー列の数 \"x\" は10進の整数ではありません",
                false},
        RunCase{"TablesWithoutArgumentSendsNothing",
                "$shtables",
                {},
                "",
                "\nエラー\"$shtables\" には引数としてテーブル名のパターンが要ります",
                false},
        RunCase{"TablesWithArgument",
                "$shtables T% ignored",
                {{2, {"TABLES", "2", "t", "TABLE"}}},
                "$shtables\r\nT%\r\n",
                "\nt, TABLE",
                true},
        RunCase{"OtherCommandsGoOutAlone",
                "$con;$commit",
                {{1, {"a"}}, {1, {"b"}}},
                "$con\r\n$commit\r\n",
                "\na\nb",
                true},
        RunCase{"EmptyTextFails", "", {}, "", "\nエラー実行する文がありません: \"\"", false},
        RunCase{"SeparatorAloneFails", ";", {}, "", "\nエラー実行する文がありません: \";\"", false},
        RunCase{"BlanksDoNothing", "  \n ", {}, "", "", true},
        RunCase{"StatementOverSeveralLinesGoesAsOneLine",
                "select a\nfrom t\nwhere b = ';'\n;\nupdate t\nset a = 1",
                {{2, {"a", "1", "x"}}, {2, {"1 row"}}},
                "$tran1\r\nselect a from t where b = ';'\r\n$tran2\r\nupdate t set a = 1\r\n",
                "\na\nx\n1 row",
                true},
        RunCase{"LineBreakInsideALiteralFails",
                "insert into t values('a\nb')",
                {},
                "",
                "\nエラー引用符の中の改行は送れません（ゲートウェイは1つの文を1行として読みます）",
                false},
        RunCase{"SeparatorInsideALiteralDoesNotCut",
                "insert into t values('a;b'); select 1",
                {{2, {"1 row"}}, {2, {"h", "1", "1"}}},
                "$tran2\r\ninsert into t values('a;b')\r\n$tran1\r\nselect 1\r\n",
                "\n1 row\nh\n1",
                true},
        // A piece that is only a comment is no statement: the gateway would
        // answer none to the empty line it makes, and it ends the run as a
        // piece of blanks does.
        RunCase{"ACommentOnlyPieceEndsTheRun",
                "select 1; -- done\n; select 2",
                {{2, {"h", "1", "1"}}},
                "$tran1\r\nselect 1\r\n",
                "\nh\n1",
                true}),
    [](const testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// After a long answer the upper area's scroll bar covers every line, and its top shows the
// first row.
TEST_F(ClientWindowTest, ScrollBarReachesEveryRowOfALongAnswer) {
    constexpr int kRows = 100000;
    std::vector<std::string> body = {"id, name", "2"};
    for (int row = 0; row < kRows; ++row) {
        body.push_back(std::to_string(row));
        body.push_back("品名" + std::to_string(row));
    }
    connectWith(acceptingSession().awaitLines(4).sendAnswer(body));
    client->resize(950, 480);
    client->show();
    client->msg_in->setPlainText(QStringLiteral("select id, name from t"));
    ASSERT_TRUE(press("go_btn"));
    QCoreApplication::processEvents();

    TextArea& area = *client->msg_text;
    QScrollBar* const bar = area.verticalScrollBar();
    // The empty first line, the heading and the rows.
    EXPECT_EQ(bar->maximum() + bar->pageStep(), kRows + 2);
    const auto topLine = [&] {
        QCoreApplication::processEvents();
        QTextCursor cursor = area.cursorForPosition(QPoint(5, 5));
        cursor.select(QTextCursor::LineUnderCursor);
        return cursor.selectedText();
    };
    bar->setValue(bar->minimum());
    EXPECT_EQ(topLine(), QString());
    bar->setValue(2);
    EXPECT_EQ(topLine(), QStringLiteral("0, 品名0"));
    bar->setValue(bar->maximum());
    EXPECT_EQ(topLine(), QStringLiteral("%1, 品名%1").arg(bar->maximum() - 2));
}

TEST_F(ClientWindowTest, RerunPutsTheLastTextBackAndRunsIt) {
    PeerScript script = acceptingSession();
    script.awaitLines(4).sendAnswer({"first"}).awaitLines(6).sendAnswer({"second"});
    connectWith(std::move(script));

    // Before any run it empties the lower area and sends nothing.
    client->msg_in->setPlainText(QStringLiteral("typed"));
    EXPECT_TRUE(press("rerun_btn"));
    EXPECT_EQ(client->msg_in->toPlainText(), QString());

    client->msg_in->setPlainText(QStringLiteral("update t set a=1"));
    EXPECT_TRUE(press("go_btn"));
    EXPECT_TRUE(press("clrD_btn"));
    EXPECT_EQ(client->msg_in->toPlainText(), QString());
    EXPECT_TRUE(press("rerun_btn"));
    EXPECT_EQ(client->msg_in->toPlainText(), QStringLiteral("update t set a=1"));
    EXPECT_EQ(upper(), QStringLiteral("\nfirst\nsecond"));
    EXPECT_EQ(sentAfterConnect(6), "$tran2\r\nupdate t set a=1\r\n$tran2\r\nupdate t set a=1\r\n");

    EXPECT_TRUE(press("clrU_btn"));
    EXPECT_EQ(upper(), QString());
}

// On a Shift_JIS wire a character that it cannot carry is refused by name in the upper area,
// and the rest of the run does not go out either.
TEST_F(ClientWindowTest, CharacterTheWireCannotCarryIsRefusedByName) {
    NetWork::Options options = Client::netcon.options();
    options.wireCharset = "CP932";
    Client::netcon.setOptions(options);
    connectWith(acceptingSession());
    client->msg_in->setPlainText(QStringLiteral("insert into t values('𠮷'); select 1"));
    EXPECT_FALSE(press("go_btn"));
    EXPECT_EQ(upper(),
              QStringLiteral("\nエラー文字「𠮷」(U+20BB7) はゲートウェイとの文字コード CP932 "
                             "では送れません。何も送っていません"));
    Client::netcon.Send3("$probe");
    EXPECT_EQ(sentAfterConnect(3), "$probe\r\n");
}

// What the user typed in the lower area is not lost to "再実行" or "クリア下": undo brings it back.
TEST_F(ClientWindowTest, RerunAndClearCanBeUndone) {
    connectWith(acceptingSession().awaitLines(4).sendAnswer({"done"}));
    client->msg_in->setPlainText(QStringLiteral("update t set a=1"));
    ASSERT_TRUE(press("go_btn"));
    client->msg_in->setPlainText(QString());
    client->msg_in->insertPlainText(QStringLiteral("select typed"));
    ASSERT_TRUE(press("clrD_btn"));
    EXPECT_EQ(client->msg_in->toPlainText(), QString());
    client->msg_in->undo();
    EXPECT_EQ(client->msg_in->toPlainText(), QStringLiteral("select typed"));

    // The re-run (without a session here, so that nothing is waited for) puts the last text
    // back; undo gives the typed text back.
    client->msg_in->setPlainText(QString());
    client->msg_in->insertPlainText(QStringLiteral("select typed"));
    Client::netcon.DisConnect();
    ASSERT_TRUE(press("rerun_btn"));
    EXPECT_EQ(client->msg_in->toPlainText(), QStringLiteral("update t set a=1"));
    client->msg_in->undo();
    EXPECT_EQ(client->msg_in->toPlainText(), QStringLiteral("select typed"));
}

// How a second press on 実行 arrives: queued by the window system while the first run blocks
// the event thread, and delivered once the event loop runs again.
enum class QueuedPress { Mouse, SpaceKey };

void postPress(QPushButton* button, QueuedPress press) {
    if (press == QueuedPress::Mouse) {
        const QPointF inside(button->rect().center());
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QCoreApplication::postEvent(
                button, new QMouseEvent(type, inside, button->mapToGlobal(inside), Qt::LeftButton,
                                        Qt::LeftButton, Qt::NoModifier));
        }
        return;
    }
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QCoreApplication::postEvent(
            button, new QKeyEvent(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")));
    }
}

class ClientQueuedPressTest : public ClientWindowTest,
                              public testing::WithParamInterface<QueuedPress> {};

TEST_P(ClientQueuedPressTest, PressesQueuedDuringABlockingRunAreDropped) {
    PeerScript script = acceptingSession();
    script.awaitLines(4).pause(200ms).sendAnswer({"once"});
    connectWith(std::move(script));
    client->msg_in->setPlainText(QStringLiteral("insert into t values(1)"));

    QPushButton* go = button("go_btn");
    postPress(go, GetParam());
    go->click();
    QCoreApplication::processEvents();

    EXPECT_EQ(upper(), QStringLiteral("\nonce"));
    const std::string sent = gateway.session.waitForLines(0, 6, 500ms);
    EXPECT_EQ(sent.substr(std::string(kConnectLines).size()),
              "$tran2\r\ninsert into t values(1)\r\n");
    // Half a press is dropped as well: the button is not left held down.
    EXPECT_FALSE(go->isDown());
}

INSTANTIATE_TEST_SUITE_P(Presses, ClientQueuedPressTest,
                         testing::Values(QueuedPress::Mouse, QueuedPress::SpaceKey),
                         [](const testing::TestParamInfo<QueuedPress>& info) {
                             return info.param == QueuedPress::Mouse ? "Mouse" : "SpaceKey";
                         });

TEST_F(ClientWindowTest, FieldsEchoStarsShowTheirStartAndQtSpeaksJapanese) {
    client->pass_text->setText(QStringLiteral("secret"));
    EXPECT_EQ(client->pass_text->displayText(), QStringLiteral("******"));
    EXPECT_EQ(client->dsn_text->cursorPosition(), 0);
    client->init({"DSN=" + std::string(200, 'd'), "PASSWD=pw"});
    EXPECT_EQ(client->dsn_text->cursorPosition(), 0);
    EXPECT_EQ(client->pass_text->displayText(), QStringLiteral("**"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"),
              QStringLiteral("キャンセル"));
}

struct ControlCase {
    const char* button;
    const char* sent;
    int requests;
};

class ClientControlTest : public ClientWindowTest,
                          public testing::WithParamInterface<ControlCase> {};

TEST_P(ClientControlTest, SendsTheCommandsAndShowsEveryAnswer) {
    const ControlCase& c = GetParam();
    PeerScript script = acceptingSession();
    for (int i = 1; i <= c.requests; ++i) {
        script.awaitLines(2 + i).sendAnswer({"answer " + std::to_string(i)});
    }
    connectWith(std::move(script));
    EXPECT_TRUE(press(c.button));
    EXPECT_EQ(sentAfterConnect(2 + c.requests), c.sent);
    EXPECT_EQ(upper(), c.requests == 1 ? QStringLiteral("\nanswer 1")
                                       : QStringLiteral("\nanswer 1\nanswer 2"));
}

INSTANTIATE_TEST_SUITE_P(Buttons, ClientControlTest,
                         testing::Values(ControlCase{"cmt_btn", "$commit\r\n", 1},
                                         ControlCase{"roll_btn", "$roll\r\n", 1},
                                         ControlCase{"ro_btn", "$commit\r\n$reado\r\n", 2},
                                         ControlCase{"rw_btn", "$commit\r\n$readw\r\n", 2}));

TEST_F(ClientWindowTest, OnlyPushButtonsAreHandled) {
    EXPECT_FALSE(client->action(client.get(), QStringLiteral("接続")));
    EXPECT_FALSE(client->action(button("con_btn"), QStringLiteral("unknown")));
    EXPECT_EQ(gateway.session.connectionCount(), 0u);
}

TEST_F(ClientWindowTest, FailurePathWritesTheMessageOnStandardOutput) {
    connectWith(acceptingSession());
    client->msg_in->setPlainText(QStringLiteral("$shtables"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(press("go_btn"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("エラー!\"$shtables\" には引数としてテーブル名のパターンが要ります"),
              std::string::npos)
        << out;
}

TEST_F(ClientWindowTest, WithoutASessionAnswersSayNotConnected) {
    client->msg_in->setPlainText(QStringLiteral("update t set a=1"));
    EXPECT_TRUE(client->action(button("go_btn"), QStringLiteral("実行")));
    EXPECT_EQ(upper(), QStringLiteral("\n接続できていません。"));
}

TEST(ClientShellTest, ParameterTableAndInformation) {
    const std::vector<std::array<QString, 3>> info = Client::getParameterInfo();
    const std::vector<std::array<QString, 3>> expected = {
        {"hostsname", "String", "接続ホスト名"},
        {"port_no", "int", "接続ポート番号"},
        {"con", "String", "DOSモード"},
        {"DSN", "String", "データソース名"},
        {"USER", "String", "ユーザ名"},
        {"PASSWD", "String", "パスワード"},
        {"tls", "String", "TLS (off/require/verify)"},
        {"tls_ca", "String", "信頼する証明書"},
        {"tls_cert", "String", "クライアント証明書"},
        {"tls_key", "String", "クライアント鍵"},
        {"null", "String", "NULLの表示"},
        {"format", "String", "行の形式 (plain/csv/tsv)"},
        {"timing", "String", "実行時間の表示 (on/off)"}};
    EXPECT_EQ(info, expected);
    EXPECT_EQ(Client::getAppletInfo().split(QStringLiteral("\r\n")).size(), 3);
    EXPECT_EQ(Client::PARAM_USR, "USER");
}

TEST(ClientShellTest, DefaultsAndCommandLineFields) {
    Client client;
    EXPECT_EQ(client.hst_text->text(), QStringLiteral("localhost"));
    EXPECT_EQ(client.user_text->text(), QStringLiteral("Admin"));
    EXPECT_EQ(client.pass_text->echoMode(), QLineEdit::Password);
    EXPECT_EQ(client.sv_port, 2550);
    EXPECT_EQ(client.g_prompt, "SQL>");
    const int fifteenColumns = client.user_text->sizeHint().width();

    client.init(
        {"hostsname=somewhere.example", "USER=a", "PASSWD=secret", "DSN==demo", "port_no=2551"});
    EXPECT_EQ(client.hst_text->text(), QStringLiteral("somewhere.example"));
    EXPECT_EQ(client.hst_text->columns(), 15);
    EXPECT_EQ(client.hst_text->sizeHint().width(), fifteenColumns);
    // Command-line user, password and data source fields take their text's width.
    EXPECT_EQ(client.user_text->columns(), 0);
    EXPECT_LT(client.user_text->sizeHint().width(), fifteenColumns);
    EXPECT_EQ(client.user_str, "a");
    EXPECT_EQ(client.pass_text->text(), QStringLiteral("secret"));
    EXPECT_EQ(client.pass_text->echoMode(), QLineEdit::Password);
    EXPECT_EQ(client.dsn_text->text(), QStringLiteral("demo"));
    EXPECT_EQ(client.sv_port, 2551);
    EXPECT_FALSE(client.g_bool_con);
    // The replaced fields are gone, one field per name remains.
    EXPECT_EQ(client.findChildren<TextField*>(QStringLiteral("user_text")).size(), 1);

    EXPECT_THROW(client.init({"port_no=x"}), sqlclient::ParameterError);
}

TEST(ClientShellTest, ConsoleModeBuildsNoLayout) {
    Client client;
    client.init({"con"});
    client.start();
    EXPECT_TRUE(client.g_bool_con);
    EXPECT_EQ(client.layout(), nullptr);
    EXPECT_TRUE(client.msg_text->isHidden());

    Client windowed;
    windowed.start();
    windowed.start();
    ASSERT_NE(windowed.layout(), nullptr);
    EXPECT_EQ(windowed.findChildren<QLabel*>().size(), 4);
}

}  // namespace

}  // namespace sqlclient
