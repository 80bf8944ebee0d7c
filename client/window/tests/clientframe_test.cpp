/*
 * Drives the client's main window against a scripted gateway on 127.0.0.1. Client::main builds the
 * frame, a test triggers a menu item or the close box, and the outcome is read from recorded exit
 * statuses, captured stdout and the lines the gateway received. The frame and the connection are
 * static members of Client, so their state outlives a single test object. A DialogAnswerer has to
 * exist before a command that opens a modal dialog, because the command does not return until the
 * dialog is closed.
 */
#include "clientframe.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>

#include "base/socket_calls.h"
#include "base/tcp_socket.h"
#include "client/connection/line_reader.h"
#include "client/connection/line_writer.h"
#include "client_fixture.h"
#include "modal.h"

namespace sqlclient {

namespace {

using namespace std::chrono_literals;

// Client::main's window: the frame with its menu and the surface inside.
class ClientFrameTest : public ClientFixture {
protected:
    // Deleting the frame also deletes the surface, its central widget, so surface dangles from
    // here on. Where Client::main threw, the frame is null and the delete does nothing.
    void TearDown() override {
        delete Client::frame.data();
        ClientFixture::TearDown();
    }

    // A failing ASSERT leaves only this helper, not the calling test, which then runs on with
    // surface still null.
    void startWindow(std::vector<std::string> args = {}) {
        args.push_back("hostsname=127.0.0.1");
        args.push_back("port_no=" + std::to_string(gateway.port()));
        Client::main(args);
        ASSERT_FALSE(Client::frame.isNull());
        surface = static_cast<Client*>(Client::frame->app.data());
        ASSERT_NE(surface, nullptr);
    }

    // The script is queued before the button acts, because the connection is made inside action()
    // and is already up when it returns.
    void connectSurface() {
        gateway.session.addScript(acceptingSession());
        ASSERT_TRUE(surface->action(surface->con_btn, surface->con_btn->text()));
        ASSERT_TRUE(Client::netcon.isConnected());
    }

    // Searches by object name through all descendants; an unknown name gives null, which callers
    // would dereference.
    QAction* menuItem(const char* name) const {
        return Client::frame->findChild<QAction*>(QLatin1String(name));
    }

    Client* surface = nullptr;
};

TEST_F(ClientFrameTest, MainShowsTheWindowWithItsInsideAt950By480) {
    startWindow();
    ClientFrame* frame = Client::frame;
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Client"));
    EXPECT_TRUE(surface->m_fStandAlone);
    EXPECT_EQ(frame->centralWidget(), surface);
    QApplication::processEvents();
    EXPECT_EQ(surface->size(), QSize(950, 480));

    // The two areas stand one above the other, and nothing sticks out of the
    // surface.
    const QRect upperArea(surface->msg_text->mapTo(surface, QPoint()), surface->msg_text->size());
    const QRect lowerArea(surface->msg_in->mapTo(surface, QPoint()), surface->msg_in->size());
    EXPECT_LE(upperArea.bottom(), lowerArea.top());
    EXPECT_EQ(upperArea.left(), lowerArea.left());
    for (QWidget* widget : surface->findChildren<QWidget*>()) {
        // A scroll area's direct children, such as its viewport, are covered by the check of the
        // area itself. parentWidget() is not null here, since findChildren returns only
        // descendants of the surface.
        if (!widget->isVisible() || widget->parentWidget()->inherits("QAbstractScrollArea")) {
            continue;
        }
        const QRect placed(widget->mapTo(surface, QPoint()), widget->size());
        EXPECT_TRUE(surface->rect().contains(placed))
            << widget->objectName().toStdString() << " at " << placed.x() << "," << placed.y()
            << " " << placed.width() << "x" << placed.height();
    }
}

// Calls Client::main directly, because startWindow would append a valid host and port. One case
// has a port that is no number, the other a name without "="; both must throw before a frame
// exists.
TEST_F(ClientFrameTest, UnreadableCommandLineShowsNoWindow) {
    EXPECT_THROW(Client::main({"port_no=x"}), sqlclient::ParameterError);
    EXPECT_TRUE(Client::frame.isNull());
    EXPECT_THROW(Client::main({"hostsname"}), sqlclient::ParameterError);
    EXPECT_TRUE(Client::frame.isNull());
}

TEST_F(ClientFrameTest, ExitMenuWithoutSessionEndsAtOnce) {
    startWindow();
    DialogAnswerer seen;
    testing::internal::CaptureStdout();
    menuItem("ID_MENUITEM40004")->trigger();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(exitStatuses, std::vector<int>{0});
    EXPECT_FALSE(Client::frame->isVisible());
    EXPECT_EQ(out, "");
    EXPECT_EQ(gateway.session.connectionCount(), 0u);
    // A dialog would have been answered while the menu command ran.
    EXPECT_FALSE(seen.shown);
}

TEST_F(ClientFrameTest, ExitMenuWithSessionSendsDisconnect) {
    startWindow();
    connectSurface();
    // Capturing starts after the connection is made, so only what the exit itself prints is
    // compared.
    testing::internal::CaptureStdout();
    menuItem("ID_MENUITEM40004")->trigger();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(exitStatuses, std::vector<int>{0});
    EXPECT_EQ(out, "close\n");
    EXPECT_EQ(sentAfterConnect(3), "$dis\r\n");
}

TEST_F(ClientFrameTest, FailedDisconnectShowsItThenEndsAllTheSame) {
    startWindow();
    connectSurface();
    DialogAnswerer seen;
    {
        base::SocketCalls failing = base::SocketCalls::system();
        // Copied before failing.close is replaced, so the lambda calls the real function and not
        // itself. The descriptor is really closed and only the result is turned into EIO.
        auto realClose = failing.close;
        failing.close = [realClose](int fd) {
            realClose(fd);
            errno = EIO;
            return -1;
        };
        base::ScopedSocketCalls scoped(failing);
        menuItem("ID_MENUITEM40004")->trigger();
    }
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, QStringLiteral("切断エラー"));
    EXPECT_EQ(seen.text.toStdString(), Client::netcon.strError.value_or("(none)"));
    EXPECT_EQ(exitStatuses, std::vector<int>{0});
    // The failed disconnect left the closed session recorded; drop it.
    Client::netcon.prtream.reset();
    // The connection is static, so anything kept here would carry over into later tests.
    Client::netcon.istream.reset();
    Client::netcon.s.reset();
}

TEST_F(ClientFrameTest, VersionMenuShowsTheAlertAndGoesOn) {
    startWindow();
    DialogAnswerer seen;
    menuItem("ID_MENUITEM50001")->trigger();
    // Stops here if no dialog came, as the recorded title, text and parent would all be unset.
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
    EXPECT_EQ(seen.text, QStringLiteral("将来ここにクライアントのバージョンを表示"));
    EXPECT_EQ(seen.parent, Client::frame.data());
    EXPECT_TRUE(exitStatuses.empty());
    EXPECT_TRUE(Client::frame->isVisible());
}

// Unlike the exit menu, the close box sends no "$dis". The gateway receives on its own time, so
// the test waits 50 ms to let a stray line arrive before comparing.
TEST_F(ClientFrameTest, CloseBoxEndsWithoutDisconnect) {
    startWindow();
    connectSurface();
    Client::frame->close();
    EXPECT_EQ(exitStatuses, std::vector<int>{0});
    // Nothing but the connect request went out.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(gateway.session.received(0), kConnectLines);
}

// The button comes with a real menu text and the action is of the right type but not in the menu;
// neither is enough to be handled.
TEST_F(ClientFrameTest, OnlyMenuItemsAreHandled) {
    startWindow();
    EXPECT_FALSE(Client::frame->action(surface->con_btn, QStringLiteral("ﾊﾞｰｼﾞｮﾝ")));
    QAction other(QStringLiteral("other"));
    EXPECT_FALSE(Client::frame->action(&other, other.text()));
    EXPECT_TRUE(exitStatuses.empty());
}

}  // namespace

}  // namespace sqlclient
