// The window's dialogs on an X server of the test's own: the titles a window
// manager reads from them.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "morvadine.h"
#include "test_support.h"
#include "testing/scoped_environment.h"
#include "testing/xvfb.h"

namespace {

// The value of a window's text property, or nothing when the window has none.
std::optional<std::string> property(QWidget* window, const char* name) {
    // This interface is null unless Qt runs on its xcb platform, which is why SetUpTestSuite sets
    // QT_QPA_PLATFORM.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    // XCB hands over replies allocated with malloc, so the caller must release them with free, not
    // delete.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr),
        &std::free);
    if (!atom) {
        return std::nullopt;
    }
    // The length counts 32-bit units: 4096 of them read up to 16384 bytes from the start of the
    // value.
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, static_cast<xcb_window_t>(window->winId()), atom->atom,
                             XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
            nullptr),
        &std::free);
    // A property the window lacks still gets a reply, with type None. One that is set but empty
    // has a type and gives an empty string instead.
    if (!reply || reply->type == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    // The value has no terminating zero, so the string takes its length from the reply.
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

// One virtual display and one application on it for the whole program.
class OnX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new testsupport::Xvfb({"-screen", "0", "1024x768x24"}, XVFB_PROGRAM);
        // With no display the application is not created, and SetUp then fails each test with the
        // server's own message.
        if (server->display().empty()) {
            return;
        }
        // Both variables must be set before the QApplication is built, because it picks its
        // platform and display while being constructed.
        setenv("DISPLAY", server->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QApplication keeps references to argc and argv, so they are static to outlive this
        // function.
        static int argc = 1;
        static char name[] = "morvadine_title_test";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        // The application goes first, while the display it is connected to still runs.
        delete application;
        application = nullptr;
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        ASSERT_FALSE(server->display().empty()) << server->failure();
        window = new Morvadine();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    // TearDown also runs after a failed SetUp; the pointer is then possibly null, and deleting
    // null does nothing.
    void TearDown() override { delete window.data(); }

    QDialog* visibleDialog() {
        for (QDialog* dialog : window->findChildren<QDialog*>()) {
            if (dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }

    static testsupport::Xvfb* server;
    static QApplication* application;
    // Members are built in order of declaration: prefix reads scratch's path, so scratch must come
    // first.
    ScratchDirectory scratch;
    // No Internet Explorer anywhere: "Aide" asks for the drive letter.
    testsupport::ScopedEnvironment prefix{"WINEPREFIX", (scratch.path() / "prefix").string()};
    QPointer<Morvadine> window;
};

testsupport::Xvfb* OnX11::server = nullptr;
QApplication* OnX11::application = nullptr;

TEST_F(OnX11, DialogsWithoutATitleShowNoneAndTheOthersTheirOwn) {
    const struct {
        const char* button;
        const char* dialog;
        const char* title;
    } cases[] = {{"FichierInfo", "BrowserFichierInfo", ""},
                 {"D2VUI", "BrowserLoad", ""},
                 {"AVSUI", "BrowserMPEG2DEC", "Où se trouve MPEG2DEC.dll ?"},
                 {"AideUI", "Dialog1", ""}};
    for (const auto& c : cases) {
        // Shown a second time, the dialog keeps what it showed the first.
        for (int showing = 1; showing <= 2; ++showing) {
            SCOPED_TRACE(std::string(c.dialog) + ", showing " + std::to_string(showing));
            QTest::mouseClick(window->findChild<QPushButton*>(QLatin1String(c.button)),
                              Qt::LeftButton);
            QDialog* dialog = visibleDialog();
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->objectName(), c.dialog);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
            // A missing property and an empty one both count as no title here.
            EXPECT_EQ(property(dialog, "_NET_WM_NAME").value_or(""), c.title);
            // Untitled dialogs must leave the older WM_NAME empty too: BrowserLoad is checked on
            // both properties, BrowserMPEG2DEC only on _NET_WM_NAME.
            if (*c.title == '\0') {
                EXPECT_EQ(property(dialog, "WM_NAME").value_or(""), "");
            }
            // Rejecting hides the dialog, so the next visibleDialog() cannot return it by mistake.
            dialog->reject();
        }
    }
    // Without value_or, a missing property fails here even if the expected title is empty.
    EXPECT_EQ(property(window, "_NET_WM_NAME"), window->windowTitle().toStdString());
}

}  // namespace
