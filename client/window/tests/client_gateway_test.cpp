// The client against a real sqlgateway on loopback with its embedded SQLite
// demo database: the window's flows in process, and the Client deliverable's
// console mode as a child process on its standard streams.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <thread>

#include "base/iconv_codec.h"
#include "base/tcp_socket.h"
#include "base/temporary_folder.h"
#include "client.h"
#include "client/connection/tests/slow_statements.h"
#include "client/connection/tests/test_gateway.h"
#include "gateway/tests/test_certificates.h"
#include "testing/child_process.h"
#include "testing/locale_folder.h"
#include "text_area.h"
#include "vm/runtime.h"

namespace sqlclient {

namespace {

using namespace std::chrono_literals;
using base::TemporaryFolder;
using testsupport::ChildProcess;

using Gateway = TestGateway;

// A loopback port that was free a moment ago: nothing listens there.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = fd >= 0 &&
                       ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    EXPECT_TRUE(bound) << "no free loopback port";
    return ntohs(address.sin_port);
}

class ClientGatewayTest : public testing::Test {
protected:
    void SetUp() override {
        Client::netcon.DisConnect();
        Client::netcon.setOptions(NetWork::Options{});
        client.init({"hostsname=127.0.0.1", "port_no=" + std::to_string(Gateway::instance().port()),
                     "DSN=demo"});
        client.start();
    }
    void TearDown() override { Client::netcon.DisConnect(); }

    bool press(QPushButton* button) { return client.action(button, button->text()); }
    bool run(const QString& statements) {
        client.msg_text->clear();
        client.msg_in->setPlainText(statements);
        return press(client.go_btn);
    }
    QString upper() const { return client.msg_text->toPlainText(); }

    Client client;
};

TEST_F(ClientGatewayTest, ConnectEnablesTheButtonsAndDisconnectEndsTheSession) {
    EXPECT_TRUE(client.con_btn->isEnabled());
    EXPECT_FALSE(client.go_btn->isEnabled());
    EXPECT_TRUE(press(client.con_btn));
    EXPECT_EQ(upper(), QStringLiteral("\n接続できました！！"));
    EXPECT_FALSE(client.con_btn->isEnabled());
    EXPECT_TRUE(client.go_btn->isEnabled());
    EXPECT_TRUE(press(client.dis_btn));
    EXPECT_TRUE(client.con_btn->isEnabled());
    EXPECT_FALSE(client.roll_btn->isEnabled());
    EXPECT_FALSE(Client::netcon.isConnected());
}

TEST_F(ClientGatewayTest, UnknownDataSourceIsRefused) {
    client.init({"DSN=no_such_source"});
    EXPECT_TRUE(press(client.con_btn));
    EXPECT_EQ(upper(), QStringLiteral("\n接続エラーが発生しました。\nunknown data source"));
    EXPECT_TRUE(client.con_btn->isEnabled());
    EXPECT_FALSE(client.go_btn->isEnabled());
}

TEST_F(ClientGatewayTest, RefusedConnectionShowsTheSystemReason) {
    client.init({"port_no=" + std::to_string(freePort())});
    EXPECT_TRUE(press(client.con_btn));
    EXPECT_TRUE(upper().startsWith(QStringLiteral("\n接続エラー:"))) << upper().toStdString();
    EXPECT_TRUE(upper().contains(QStringLiteral("refused"))) << upper().toStdString();
    EXPECT_TRUE(client.con_btn->isEnabled());
}

TEST_F(ClientGatewayTest, QueriesShowRowsAndOtherStatementsTheirLines) {
    ASSERT_TRUE(press(client.con_btn));
    EXPECT_TRUE(run(QStringLiteral("select id, name from items where id <= 2 order by id")));
    const QStringList lines = upper().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4) << upper().toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("1, りんご"));
    EXPECT_EQ(lines[3], QStringLiteral("2, みかん"));

    // Upper-case SELECT goes out as another statement: one plain line per row.
    EXPECT_TRUE(run(QStringLiteral("SELECT name FROM items WHERE id = 3")));
    EXPECT_TRUE(upper().contains(QStringLiteral("ぶどう"))) << upper().toStdString();

    EXPECT_TRUE(run(QStringLiteral("$shtables %")));
    EXPECT_TRUE(upper().contains(QStringLiteral("items"))) << upper().toStdString();
    EXPECT_TRUE(upper().contains(QStringLiteral("members"))) << upper().toStdString();

    EXPECT_FALSE(run(QStringLiteral("$shtables")));
    EXPECT_TRUE(upper().startsWith(QStringLiteral("\nエラー"))) << upper().toStdString();
}

// Values the gateway has to escape, as one row of the answer.
constexpr const char* kEscapedValuesQuery =
    "select 'a\\b' as s, 'NULL' as n, '$ENDLINE$' as e, 'two' || char(10) || 'lines' as l";

TEST_F(ClientGatewayTest, ValuesAndMessagesAreShownAsStored) {
    ASSERT_TRUE(press(client.con_btn));
    EXPECT_TRUE(run(QString::fromUtf8(kEscapedValuesQuery)));
    EXPECT_EQ(upper(), QStringLiteral("\ns, n, e, l\na\\b, NULL, $ENDLINE$, two\nlines"));

    // A message line (here SQLite's diagnostic naming the column) is decoded too.
    EXPECT_TRUE(run(QStringLiteral("update items set \"a\\b\" = 1")));
    EXPECT_TRUE(upper().contains(QStringLiteral("no such column: a\\b"))) << upper().toStdString();
}

// A "$shtables" pattern past the gateway's statement limit (1 MiB), which the gateway refuses
// before it lists anything.
std::string overlongPattern() {
    return std::string(std::size_t{1024} * 1024 + 16, 'x');
}

// Failures of "$tran1" and "$shtables" come in row layout (the error as the heading, no columns,
// no rows): each shows once, as the gateway's own line, and the run goes on.
// null= shows SQL NULL as the user's text (the text NULL stays itself); timing=on writes each
// statement's time on the standard error.
TEST_F(ClientGatewayTest, NullTextAndTimingAreTheUsersChoice) {
    client.init({"null=(なし)", "timing=on"});
    ASSERT_TRUE(press(client.con_btn));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(run(QStringLiteral("select null as a, 'NULL' as b; select 2 as c")));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(upper(), QStringLiteral("\na, b\n(なし), NULL\nc\n2"));
    EXPECT_TRUE(std::regex_match(err, std::regex("(時間: [0-9]+\\.[0-9]{3} ms\n){2}"))) << err;
}

TEST_F(ClientGatewayTest, RowLayoutFailuresShowOnceAndTheRunGoesOn) {
    ASSERT_TRUE(press(client.con_btn));
    EXPECT_TRUE(run(QStringLiteral("select * from no_such_table; $shtables ") +
                    QString::fromStdString(overlongPattern()) +
                    QStringLiteral("; select name from items where id = 1")));
    const QStringList lines = upper().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5) << upper().toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("ERROR [")) &&
                lines[1].contains(QStringLiteral("no such table: no_such_table")))
        << upper().toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("ERROR ")) &&
                lines[2].endsWith(QStringLiteral("refused")))
        << upper().toStdString();
    EXPECT_EQ(lines[3], QStringLiteral("name"));
    EXPECT_EQ(lines[4], QStringLiteral("りんご"));
}

TEST_F(ClientGatewayTest, ReadOnlyRefusesAWriteAndReadWriteAllowsIt) {
    ASSERT_TRUE(press(client.con_btn));
    EXPECT_TRUE(press(client.ro_btn));
    EXPECT_EQ(upper(), QStringLiteral("\n接続できました！！\ncommitted\nread-only"));

    EXPECT_TRUE(run(QStringLiteral("update items set price = price + 1 where id = 1")));
    EXPECT_TRUE(upper().startsWith(QStringLiteral("\nERROR"))) << upper().toStdString();

    client.msg_text->clear();
    EXPECT_TRUE(press(client.rw_btn));
    EXPECT_EQ(upper(), QStringLiteral("\ncommitted\nread-write"));
    EXPECT_TRUE(run(QStringLiteral("update items set price = price + 1 where id = 1")));
    EXPECT_FALSE(upper().contains(QStringLiteral("ERROR"))) << upper().toStdString();
    client.msg_text->clear();
    EXPECT_TRUE(press(client.roll_btn));
    EXPECT_EQ(upper(), QStringLiteral("\nrolled back"));
}

TEST_F(ClientGatewayTest, RerunRunsTheSameTextAgain) {
    ASSERT_TRUE(press(client.con_btn));
    EXPECT_TRUE(run(QStringLiteral("select count(*) from members")));
    const QString first = upper();
    client.msg_text->clear();
    client.msg_in->clear();
    EXPECT_TRUE(press(client.rerun_btn));
    EXPECT_EQ(client.msg_in->toPlainText(), QStringLiteral("select count(*) from members"));
    EXPECT_EQ(upper(), first);
    EXPECT_TRUE(first.endsWith(QStringLiteral("\n3"))) << first.toStdString();
}

// The "実行中" dialog while it is shown, or null.
QDialog* runningDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QStringLiteral("running_dlg") && widget->isVisible()) {
            return qobject_cast<QDialog*>(widget);
        }
    }
    return nullptr;
}

// Calls `step` every 20 ms from the event loop: while the client waits for the gateway, its
// wait delivers the timer's events, as a window that keeps itself alive does.
class DuringWait {
public:
    explicit DuringWait(std::function<void()> step) : step_(std::move(step)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { step_(); });
        timer_.start(20);
    }

private:
    std::function<void()> step_;
    QTimer timer_;
};

// What the 中止 of the dialog did, pressed once the dialog showed.
struct StopPress {
    bool pressed = false;
    QString title;
    QString text;
    std::chrono::steady_clock::duration shownAfter{};
};

// Presses 中止 in the dialog as soon as it shows (and no sooner than `after`).
DuringWait pressStopWhenShown(StopPress& press, std::chrono::milliseconds after = 0ms) {
    const auto start = std::chrono::steady_clock::now();
    return DuringWait([&press, start, after] {
        QDialog* dialog = runningDialog();
        if (press.pressed || dialog == nullptr ||
            std::chrono::steady_clock::now() - start < after) {
            return;
        }
        press.pressed = true;
        press.title = dialog->windowTitle();
        press.text = dialog->findChild<QLabel*>(QStringLiteral("text"))->text();
        press.shownAfter = std::chrono::steady_clock::now() - start;
        dialog->findChild<QPushButton*>(QStringLiteral("stop_btn"))->click();
    });
}

const SlowStatements& slow() {
    return SlowStatements::measuredOn(Gateway::instance().port());
}

TEST_F(ClientGatewayTest, SlowQueryAndSlowUpdateAreAnsweredAndShown) {
    ASSERT_TRUE(press(client.con_btn));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(run(QString::fromStdString(slow().count(3s))));
    // Slow enough to have passed over a read time-out of 1000 ms (the rate was measured on a
    // machine that may since run faster).
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1200ms);
    EXPECT_EQ(upper(), QStringLiteral("\nn\n") + QString::number(slow().countFor(3s)));

    EXPECT_TRUE(run(QStringLiteral("select price from items where id = 1")));
    const int before = upper().split(QLatin1Char('\n')).last().toInt();
    // The subquery makes the update slow; it adds nothing of its own.
    EXPECT_TRUE(run(QStringLiteral("update items set price = price + 1 + (select n - n from (") +
                    QString::fromStdString(slow().count(2s)) + QStringLiteral(")) where id = 1")));
    EXPECT_EQ(upper(), QStringLiteral("\n1 row affected"));
    EXPECT_TRUE(run(QStringLiteral("select price from items where id = 1")));
    EXPECT_EQ(upper(), QStringLiteral("\nprice\n") + QString::number(before + 1));
    EXPECT_TRUE(press(client.roll_btn));
}

TEST_F(ClientGatewayTest, StopCancelsTheStatementAndTheSessionKeepsItsTransaction) {
    ASSERT_TRUE(press(client.con_btn));
    ASSERT_TRUE(Client::netcon.cancelOffered());
    EXPECT_TRUE(run(QStringLiteral("insert into items (id, name) values (901, 'not committed')")));
    EXPECT_EQ(upper(), QStringLiteral("\n1 row affected"));

    StopPress stop;
    {
        const DuringWait presser = pressStopWhenShown(stop);
        EXPECT_TRUE(run(QString::fromStdString(SlowStatements::endless())));
    }
    ASSERT_TRUE(stop.pressed);
    EXPECT_EQ(stop.title, QStringLiteral("実行中"));
    EXPECT_EQ(stop.text, QStringLiteral("実行中です。"));
    EXPECT_GE(stop.shownAfter, 500ms);
    EXPECT_EQ(upper(), QStringLiteral("\nERROR [HY008] cancelled at the client's request"));
    EXPECT_EQ(runningDialog(), nullptr);

    // Still connected, in the same transaction.
    EXPECT_TRUE(client.go_btn->isEnabled());
    EXPECT_TRUE(run(QStringLiteral("select name from items where id = 901")));
    EXPECT_EQ(upper(), QStringLiteral("\nname\nnot committed"));
    EXPECT_TRUE(press(client.roll_btn));
    EXPECT_TRUE(run(QStringLiteral("select count(*) as c from items where id = 901")));
    EXPECT_EQ(upper(), QStringLiteral("\nc\n0"));
}

TEST_F(ClientGatewayTest, GatewayKilledMidAnswerIsALostSession) {
    Gateway own;
    client.init({"port_no=" + std::to_string(own.port())});
    ASSERT_TRUE(press(client.con_btn));
    const auto start = std::chrono::steady_clock::now();
    bool killed = false;
    {
        const DuringWait killer([&] {
            if (!killed && std::chrono::steady_clock::now() - start > 700ms) {
                killed = true;
                own.kill();
            }
        });
        EXPECT_FALSE(run(QString::fromStdString(SlowStatements::endless())));
    }
    EXPECT_TRUE(killed);
    EXPECT_TRUE(upper().startsWith(QStringLiteral("\nエラーゲートウェイとの接続が切れました（")))
        << upper().toStdString();
    EXPECT_TRUE(upper().contains(QStringLiteral("応答の途中で接続を閉じました")))
        << upper().toStdString();
    // The buttons say "not connected" again.
    EXPECT_FALSE(Client::netcon.isConnected());
    EXPECT_TRUE(client.con_btn->isEnabled());
    EXPECT_FALSE(client.go_btn->isEnabled());
    EXPECT_FALSE(client.dis_btn->isEnabled());
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

TEST_F(ClientGatewayTest, SilentGatewayKeepsTheWindowPaintedAndStopEndsTheWait) {
    // It listens, so the connection is made, and never says a word.
    const base::TcpSocket silent = base::TcpSocket::listenOn("127.0.0.1", 0, 4);
    client.init({"port_no=" + std::to_string(silent.localPort())});
    client.resize(950, 480);
    client.show();
    QCoreApplication::processEvents();
    PaintCounter counter;
    client.msg_text->viewport()->installEventFilter(&counter);

    StopPress stop;
    const auto start = std::chrono::steady_clock::now();
    {
        // Something to paint all along the wait.
        const DuringWait painter([this] { client.msg_text->viewport()->update(); });
        const DuringWait presser = pressStopWhenShown(stop, 1500ms);
        EXPECT_TRUE(press(client.con_btn));
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    client.hide();
    EXPECT_TRUE(stop.pressed);
    // Ended by 中止, long before the probe's own time-out of 10 s.
    EXPECT_LT(waited, 6s);
    EXPECT_GE(counter.paints, 10);
    EXPECT_EQ(upper(), QStringLiteral("\n接続エラー:中止しました")) << upper().toStdString();
    EXPECT_TRUE(client.con_btn->isEnabled());
    EXPECT_FALSE(Client::netcon.isConnected());
}

// How a press reaches 実行, and whether the statement it runs is fast or slow.
enum class Input { DoubleClick, QueuedSpace, Enter };
enum class Speed { Fast, Slow };
struct PressCase {
    const char* name;
    Input input;
    Speed speed;
};

class ClientPressTest : public ClientGatewayTest, public testing::WithParamInterface<PressCase> {
protected:
    // The window system's time of the input, counted apart for each case.
    unsigned long clock_ = 100000;

    void sendMouse(QPushButton* button, QEvent::Type type, Qt::MouseButtons held, unsigned long at,
                   bool queued) {
        const QPointF inside(button->rect().center());
        auto* event = new QMouseEvent(type, inside, button->mapToGlobal(inside), Qt::LeftButton,
                                      held, Qt::NoModifier);
        event->setTimestamp(at);
        deliver(button, event, queued);
    }
    void sendKey(QPushButton* button, QEvent::Type type, int key, bool queued) {
        deliver(button,
                new QKeyEvent(type, key, Qt::NoModifier,
                              key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r")),
                queued);
    }
    static void deliver(QObject* to, QEvent* event, bool queued) {
        if (queued) {
            QCoreApplication::postEvent(to, event);
            return;
        }
        QCoreApplication::sendEvent(to, event);
        delete event;
    }
};

// A fast statement is over before the second press of a double click arrives; a slow one still
// runs when it does. Either way one press (a double click is one) runs the statement once.
TEST_P(ClientPressTest, OnePressRunsTheStatementOnce) {
    ASSERT_TRUE(press(client.con_btn));
    ASSERT_TRUE(run(QStringLiteral("create temporary table presses (x)")));
    const PressCase& c = GetParam();
    client.msg_in->setPlainText(c.speed == Speed::Fast
                                    ? QStringLiteral("insert into presses values (1)")
                                    : QStringLiteral("insert into presses select 1 from (") +
                                          QString::fromStdString(slow().count(1500ms)) +
                                          QStringLiteral(")"));
    QPushButton* go = client.go_btn;
    go->setFocus();
    // Events of a slow run are queued behind it, as the window system queues them; a fast run is
    // over before the next event comes.
    const bool queued = c.speed == Speed::Slow;
    switch (c.input) {
        case Input::DoubleClick:
            sendMouse(go, QEvent::MouseButtonPress, Qt::LeftButton, clock_, queued);
            sendMouse(go, QEvent::MouseButtonRelease, Qt::NoButton, clock_ + 60, queued);
            sendMouse(go, QEvent::MouseButtonPress, Qt::LeftButton, clock_ + 140, queued);
            sendMouse(go, QEvent::MouseButtonDblClick, Qt::LeftButton, clock_ + 140, queued);
            sendMouse(go, QEvent::MouseButtonRelease, Qt::NoButton, clock_ + 200, queued);
            break;
        case Input::QueuedSpace:
            // A second Space typed while the first one's run goes on.
            for (int press = 0; press < (queued ? 2 : 1); ++press) {
                sendKey(go, QEvent::KeyPress, Qt::Key_Space, queued);
                sendKey(go, QEvent::KeyRelease, Qt::Key_Space, queued);
            }
            break;
        case Input::Enter:
            sendKey(go, QEvent::KeyPress, Qt::Key_Return, queued);
            sendKey(go, QEvent::KeyRelease, Qt::Key_Return, queued);
            break;
    }
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(run(QStringLiteral("select count(*) as runs from presses")));
    EXPECT_EQ(upper(), QStringLiteral("\nruns\n1"));
    EXPECT_FALSE(go->isDown());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ClientPressTest,
    testing::Values(PressCase{"FastDoubleClick", Input::DoubleClick, Speed::Fast},
                    PressCase{"SlowDoubleClick", Input::DoubleClick, Speed::Slow},
                    PressCase{"FastSpace", Input::QueuedSpace, Speed::Fast},
                    PressCase{"SlowQueuedSpace", Input::QueuedSpace, Speed::Slow},
                    PressCase{"FastEnter", Input::Enter, Speed::Fast},
                    PressCase{"SlowEnter", Input::Enter, Speed::Slow}),
    [](const testing::TestParamInfo<PressCase>& info) { return std::string(info.param.name); });

#ifdef CLIENT_PROGRAM
// The deliverable in console mode, without any display, on pipes.
class ClientConsoleProgramTest : public testing::Test {
protected:
    ChildProcess::Result runConsole(const std::string& input,
                                    std::vector<std::string> extraArgs = {}) {
        std::vector<std::string> args = {"con", "hostsname=127.0.0.1",
                                         "port_no=" + std::to_string(Gateway::instance().port()),
                                         "DSN=demo"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        ChildProcess program(CLIENT_PROGRAM, args,
                             {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
        program.writeInput(input);
        return program.finish(30s);
    }

    // The same with `input` in a file that the standard input reads, for an
    // input too long to be written ahead of the output it makes: the child
    // would wait for its output pipe to be read, and the test for its input.
    ChildProcess::Result runConsoleFromFile(const std::string& input) {
        const TemporaryFolder folder("client-console-input");
        const std::filesystem::path file = folder / "input.sql";
        std::ofstream(file, std::ios::binary) << input;
        ChildProcess program(
            "/bin/sh",
            {"-c", "exec \"$0\" \"$@\" < \"$INPUT_FILE\"", CLIENT_PROGRAM, "con",
             "hostsname=127.0.0.1", "port_no=" + std::to_string(Gateway::instance().port()),
             "DSN=demo"},
            {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=", "INPUT_FILE=" + file.string()});
        return program.finish(30s);
    }
};

// Reads the running program's output until the line `last`, then what the process has mapped
// at that moment (/proc/PID/maps).
std::string mappedOnceAnswered(ChildProcess& program, const std::string& last) {
    std::string line;
    while (line != last) {
        const std::optional<std::string> read = program.readLine(30s);
        if (!read) {
            ADD_FAILURE() << "the answer did not come";
            return {};
        }
        line = *read;
    }
    std::ifstream maps("/proc/" + std::to_string(program.pid()) + "/maps");
    return {std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST_F(ClientConsoleProgramTest, QueryAndExit) {
    const ChildProcess::Result result =
        runConsole("select id, name from items\n where id = 1;\n$exit;\nselect 2;\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("SQL>SQL>\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\n1, りんご\n"), std::string::npos) << result.out;
    // "$exit" ended the program: the statement after it never ran.
    EXPECT_EQ(count(result.out, "SQL>"), 3u) << result.out;
    EXPECT_NE(result.out.find("close"), std::string::npos) << result.out;
}

TEST_F(ClientConsoleProgramTest, EmptyPiecesRunNothingAndLinesJoin) {
    // "a;;b;" runs two statements, "a" then "b;" one ("a b"), ";" none; each
    // statement here is unknown to SQLite, so each answer is one ERROR line.
    const ChildProcess::Result result = runConsole("a;;b;\nc\nd;\n;\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(count(result.out, "ERROR"), 3u) << result.out;
    // "c d" ran as one statement, whose error is at its first word.
    EXPECT_NE(result.out.find("near \"c\""), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("near \"d\""), std::string::npos) << result.out;
    EXPECT_EQ(count(result.out, "SQL>"), 5u) << result.out;
}

TEST_F(ClientConsoleProgramTest, StatementFailureGoesToStandardError) {
    const ChildProcess::Result result = runConsole("$shtables;\n$shtables items;\n$exit;\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.err.find("エラー!"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("\nitems"), std::string::npos) << result.out;
}

TEST_F(ClientConsoleProgramTest, RowLayoutFailuresShowOnceAndTheRunGoesOn) {
    const ChildProcess::Result result =
        runConsole("select * from no_such_table;\n$shtables " + overlongPattern() +
                   ";\nselect name from items where id = 1;\n$exit;\n");
    EXPECT_EQ(result.status, 0) << result.err;
    // Each failure is the gateway's one line on the standard output; nothing is made up on
    // the standard error.
    EXPECT_EQ(result.err.find("エラー"), std::string::npos) << result.err;
    EXPECT_EQ(count(result.out, "ERROR "), 2u) << result.out;
    EXPECT_NE(result.out.find("\nERROR [HY000] [SQLite]no such table: no_such_table"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\nERROR table pattern longer than 1048576 bytes refused\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\nname\nりんご\n"), std::string::npos) << result.out;
}

// The console's opt-in output: CSV (RFC 4180) or TSV rows with their heading, NULL as the
// user's text, each statement's time on the standard error; answers that are not rows stay
// as they were.
TEST_F(ClientConsoleProgramTest, CsvTsvNullTextAndTiming) {
    const std::string input =
        "select 1 as a, null as b, 'x,\"y\"' as c, '' as d;\nupdate items set name = name "
        "where id = 0;\n$exit;\n";
    const ChildProcess::Result csv = runConsole(input, {"format=csv", "null=-", "timing=on"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, "a,b,c,d\r\n1,-,\"x,\"\"y\"\"\",\"\"\r\n0 rows affected\nclose\n")
        << csv.out;
    EXPECT_TRUE(std::regex_match(csv.err, std::regex("(時間: [0-9]+\\.[0-9]{3} ms\n){2}")))
        << csv.err;

    const ChildProcess::Result tsv = runConsole(input, {"format=tsv"});
    EXPECT_EQ(tsv.status, 0) << tsv.err;
    EXPECT_EQ(tsv.out, "a\tb\tc\td\n1\t\\N\tx,\"y\"\t\n0 rows affected\nclose\n") << tsv.out;
    EXPECT_EQ(tsv.err, "");
}

TEST_F(ClientConsoleProgramTest, ValuesAreShownAsStored) {
    const ChildProcess::Result result =
        runConsole(std::string(kEscapedValuesQuery) + ";\n$exit;\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\ns, n, e, l\na\\b, NULL, $ENDLINE$, two\nlines\n"),
              std::string::npos)
        << result.out;
}

TEST_F(ClientConsoleProgramTest, CommentsHoldNoSeparatorAndTheOpenQuoteIsPrompted) {
    const ChildProcess::Result result =
        runConsole("select 1 as a; -- don't\nselect 'it\ns' as b; /* ; */\n$exit;\nselect 3;\n");
    EXPECT_EQ(result.status, 0) << result.err;
    // The literal over two lines is refused, as the window refuses it.
    EXPECT_EQ(result.out, "SQL>\na\n1\nSQL>SQL'>SQL>close\n") << result.out;
    EXPECT_NE(result.err.find("エラー!"), std::string::npos) << result.err;
}

// The text after a ";" keeps the blank that joins it to the next line: no
// word is glued to the next one ("name" and "x"), and no "--" comment is made
// of a "-" at the end of a line and one at the start of the next, which would
// swallow every later statement.
TEST_F(ClientConsoleProgramTest, TheTextAfterASeparatorJoinsTheNextLineWithABlank) {
    const ChildProcess::Result result = runConsole(
        "select 1 as one; select name\nx from items where id = 1;\n"
        "select 1 as one; select 8 -\n-2 as ten;\nselect 7 as seven;\n$exit;\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("エラー"), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("ERROR"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nx\nりんご\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nten\n10\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nseven\n7\n"), std::string::npos) << result.out;
}

// A CR ends a line as an LF does, and so ends a "--" comment: the text after
// it belongs to the statement.
TEST_F(ClientConsoleProgramTest, ACarriageReturnEndsADashComment) {
    const ChildProcess::Result result =
        runConsole("select 1 as a -- note\r, 2 as b;\nselect 3 as c;\r\n$exit;\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.find("ERROR"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\na, b\n1, 2\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nc\n3\n"), std::string::npos) << result.out;
}

// A statement of 64,000 lines is read in time in proportion to its length:
// a reader that scanned the whole pending text again for every line would
// still be reading long after the limit of runConsoleFromFile.
TEST_F(ClientConsoleProgramTest, AStatementOfManyLinesIsReadWhole) {
    constexpr int kLines = 64000;
    std::string input = "create temp table numbers (n integer);\ninsert into numbers values\n";
    for (int n = 1; n <= kLines; ++n) {
        input += "(" + std::to_string(n) + (n < kLines ? "),\n" : ");\n");
    }
    input += "select count(*) as lines, sum(n) as total from numbers;\n$exit;\n";
    const ChildProcess::Result result = runConsoleFromFile(input);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\nlines, total\n64000, 2048032000\n"), std::string::npos)
        << result.out.substr(0, 2000);
}

// Piped input that the editor of a text file saved with a byte order mark:
// the mark is no part of the first statement, which stays a query.
TEST_F(ClientConsoleProgramTest, AByteOrderMarkBeforeTheFirstStatementIsDropped) {
    const ChildProcess::Result result =
        runConsole("\xEF\xBB\xBFselect name from items where id = 1;\n$exit;\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "SQL>\nname\nりんご\nSQL>close\n") << result.out;
}

// What the end of the input leaves without its ";" runs, as psql and sqlite3
// run the last statement of a script, and as the window runs a last statement
// that has none; what failed before it is not run again.
TEST_F(ClientConsoleProgramTest, TheEndOfTheInputRunsTheStatementLeftWithoutSeparator) {
    const ChildProcess::Result result =
        runConsole("$shtables; select 2 as two;\nselect name from items\nwhere id = 1");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(count(result.err, "エラー!"), 1u) << result.err;
    EXPECT_EQ(result.out, "SQL>SQL>\ntwo\n2\nSQL>SQL>\nname\nりんご\n\nclose\n") << result.out;
}

// In a Shift_JIS locale (made with localedef into a private folder) the
// console reads what the user types and writes its answers in CP932; the
// gateway runs in the same locale, so the wire is CP932 too.
TEST(ClientConsoleLocaleTest, ShiftJisConsoleReadsAndWritesTheLocalesSet) {
    if (!testsupport::LocaleFolder::available()) {
        GTEST_SKIP() << "localedef is not installed";
    }
    testsupport::LocaleFolder locales("client-locales");
    ASSERT_TRUE(locales.make("ja_JP", "SHIFT_JIS", "ja_JP.SJIS")) << locales.failure();
    const std::vector<std::string> environment = locales.environment("ja_JP.SJIS");
    const Gateway gateway(environment);

    const auto cp932 = [](const std::string& utf8) {
        base::TextCodec encoder(base::TextCodec::Direction::FromUtf8, "CP932");
        std::string out;
        EXPECT_TRUE(encoder.convert(utf8, out).ok()) << utf8;
        return out;
    };
    std::vector<std::string> programEnvironment = environment;
    for (const char* variable : {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="}) {
        programEnvironment.emplace_back(variable);
    }
    ChildProcess program(
        CLIENT_PROGRAM,
        {"con", "hostsname=127.0.0.1", "port_no=" + std::to_string(gateway.port()), "DSN=demo"},
        programEnvironment);
    program.writeInput(
        cp932("select '日本語' as 列, name from items where id = 1;\n$shtables;\n$exit;\n"));
    const ChildProcess::Result result = program.finish(30s);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(cp932("\n列, name\n日本語, りんご\n")), std::string::npos)
        << result.out;
    // The console's own messages leave in the locale's set too.
    EXPECT_NE(result.err.find(cp932("エラー!")), std::string::npos) << result.err;
}

TEST_F(ClientConsoleProgramTest, SlowQueryAndSlowUpdateAreAnswered) {
    const auto start = std::chrono::steady_clock::now();
    const ChildProcess::Result result =
        runConsole(slow().count(3s) + ";\nupdate items set price = price + (select n - n from (" +
                   slow().count(2s) + ")) where id = 2;\n$exit;\n");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("エラー"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "SQL>\nn\n" + std::to_string(slow().countFor(3s)) +
                              "\nSQL>1 row affected\nSQL>close\n");
}

TEST_F(ClientConsoleProgramTest, GatewayKilledMidAnswerIsALostSession) {
    Gateway own;
    ChildProcess program(
        CLIENT_PROGRAM,
        {"con", "hostsname=127.0.0.1", "port_no=" + std::to_string(own.port()), "DSN=demo"},
        {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
    program.writeInput(SlowStatements::endless() + ";\nselect 1;\n");
    std::thread killer([&own] {
        std::this_thread::sleep_for(1s);
        own.kill();
    });
    const ChildProcess::Result result = program.finish(30s);
    killer.join();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("エラー!ゲートウェイとの接続が切れました（"), std::string::npos)
        << result.err;
    // The statement after it finds no session.
    EXPECT_NE(result.out.find("接続できていません。"), std::string::npos) << result.out;
}

// The console goes on after a connect that fails, so that "$con" may try again; when the input
// ends without any session having been made, the status tells a script so.
TEST_F(ClientConsoleProgramTest, EndsWithStatusOneWhenNoSessionWasMade) {
    ChildProcess program(
        CLIENT_PROGRAM,
        {"con", "hostsname=127.0.0.1", "port_no=" + std::to_string(freePort()), "DSN=demo"},
        {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
    program.writeInput("select 1;\n");
    const ChildProcess::Result refused = program.finish(30s);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.out.find("接続エラー:"), std::string::npos) << refused.out;

    const ChildProcess::Result connected = runConsole("select 1;\n");
    EXPECT_EQ(connected.status, 0) << connected.err;
}

// Without a session each statement is answered by one line saying so, a query included.
TEST_F(ClientConsoleProgramTest, NotConnectedIsToldOncePerStatement) {
    ChildProcess program(CLIENT_PROGRAM,
                         {"con", "hostsname=127.0.0.1", "port_no=" + std::to_string(freePort())},
                         {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
    program.writeInput("select 1;\nupdate t set a = 1;\n$exit;\n");
    const ChildProcess::Result run = program.finish(30s);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count(run.out, "接続できていません。"), 2u) << run.out;
    EXPECT_EQ(run.err, "");
}

// Console mode makes no toolkit application: no platform plugin is loaded, and none of the
// toolkit's start-up warnings reach the standard error.
TEST_F(ClientConsoleProgramTest, ConsoleRunsWithoutTheToolkit) {
    ChildProcess program(CLIENT_PROGRAM,
                         {"con", "hostsname=127.0.0.1",
                          "port_no=" + std::to_string(Gateway::instance().port()), "DSN=demo"},
                         {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR="});
    program.writeInput("select 1 as a;\n");
    const std::string mapped = mappedOnceAnswered(program, "1");
    EXPECT_NE(mapped.find("libNetWork"), std::string::npos);
    EXPECT_EQ(mapped.find("/platforms/"), std::string::npos) << mapped;
    // Nor OpenSSL on a plain connection, nor the line editor on piped input.
    EXPECT_EQ(mapped.find("libssl"), std::string::npos) << mapped;
    EXPECT_EQ(mapped.find("libedit"), std::string::npos) << mapped;
    program.writeInput("$exit;\n");
    const ChildProcess::Result result = program.finish(30s);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

// A gateway that speaks TLS only, with a certificate of a test authority made for the run.
class TlsGatewayForClient {
public:
    TlsGatewayForClient()
        : certificates_(folder_ / "pki"),
          gateway_({}, {"--config", configuration(folder_, certificates_)}) {}

    int port() const { return gateway_.port(); }
    std::string authority() const { return certificates_.file("ca.pem"); }

private:
    static std::string configuration(const TemporaryFolder& folder,
                                     const gateway::testing_support::TestCertificates& pki) {
        const std::filesystem::path file = folder / "gateway.toml";
        std::ofstream(file) << "tls_cert = \"" << pki.file("gateway.pem") << "\"\n"
                            << "tls_key = \"" << pki.file("gateway.key") << "\"\n";
        return file.string();
    }

    TemporaryFolder folder_{"client-tls"};
    gateway::testing_support::TestCertificates certificates_;
    Gateway gateway_;
};

// The deliverable carries its TLS module in its class container and loads it, with OpenSSL,
// at its first TLS connection: a session checked against the test authority.
TEST_F(ClientConsoleProgramTest, TlsSessionLoadsTheCarriedTlsModule) {
    const TlsGatewayForClient gateway;
    ChildProcess program(CLIENT_PROGRAM,
                         {"con", "hostsname=127.0.0.1", "port_no=" + std::to_string(gateway.port()),
                          "DSN=demo", "tls=verify", "tls_ca=" + gateway.authority()},
                         {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
    program.writeInput("select 6*7 as answer;\n");
    const std::string mapped = mappedOnceAnswered(program, "42");
    EXPECT_NE(mapped.find("libssl.so.3"), std::string::npos) << mapped;
    program.writeInput("$exit;\n");
    const ChildProcess::Result result = program.finish(30s);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

// Where OpenSSL does not load (a file of its name that is no library comes first in the
// search), the TLS connect fails saying so, and the console goes on without a session.
TEST_F(ClientConsoleProgramTest, TlsWithoutOpenSslIsAConnectErrorThatSaysWhy) {
    const TemporaryFolder libraries("client-no-ssl");
    std::ofstream(libraries / "libssl.so.3") << "not a library\n";
    ChildProcess program(
        CLIENT_PROGRAM,
        {"con", "hostsname=127.0.0.1", "port_no=" + std::to_string(Gateway::instance().port()),
         "DSN=demo", "tls=require"},
        {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=",
         "LD_LIBRARY_PATH=" + libraries.path().string()});
    program.writeInput("select 1;\n$exit;\n");
    const ChildProcess::Result result = program.finish(30s);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("接続エラー:cannot use TLS: its library does not load: cannot load "
                              "the module of class NetTls (libNetTls.so): "),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("libssl.so.3"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("接続できていません。"), std::string::npos) << result.out;
}

// Without "con" the main class loads the window's module and builds the window: without a
// display, the run says that it opened a window.
TEST_F(ClientConsoleProgramTest, WithoutConTheWindowIsBuilt) {
    const ChildProcess::Result result = ChildProcess::run(
        CLIENT_PROGRAM, {"hostsname=127.0.0.1"},
        {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=", "LAUNCHER_ERRORS=stderr"}, 30s);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("The application Client opened a window, but no display"),
              std::string::npos)
        << result.err;
}

TEST_F(ClientConsoleProgramTest, BadCommandLineFailsTheRun) {
    // The run makes the toolkit's application object, with no runtime folder from a session.
    const TemporaryFolder temporary("client-runtime");
    ChildProcess program(
        CLIENT_PROGRAM,
        {"con", "hostsname=127.0.0.1", "port_no=" + std::to_string(Gateway::instance().port()),
         "DSN=demo", "port_no=x"},
        {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=", "TMPDIR=" + temporary.path().string()});
    const ChildProcess::Result result = program.finish(30s);
    EXPECT_EQ(result.err.find("XDG_RUNTIME_DIR"), std::string::npos) << result.err;
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.out.find("SQL>"), std::string::npos) << result.out;
    // The error box tells the user in Japanese which parameter is wrong, without the
    // program's own name for the failure.
    EXPECT_NE(result.err.find("パラメータ port_no の値 \"x\" は10進の整数ではありません（引数 5）"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("ParameterError"), std::string::npos) << result.err;
}
#endif

}  // namespace

}  // namespace sqlclient
