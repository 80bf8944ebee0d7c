/*
 * Shows a real box through showQtMessageBox and closes it from a timer, since the call blocks
 * until the box is gone. The timer callback runs inside the box's own event loop and records what
 * it displays for the checks afterwards.
 */
#include "platform/qt_message_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <thread>

#include "platform/code_page.h"

namespace platform {
namespace {

struct SeenBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    QString title;
    Qt::TextFormat format = Qt::AutoText;
};

TEST(QtMessageBox, ShowsTheTextWithTheErrorIconUntilClosed) {
    int argc = 1;
    char name[] = "qt_message_box_test";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    // Fixes the ANSI charset so that byte 0xE9 decodes to é on any machine.
    setAnsiCharsetForTesting("CP1252");

    QTimer timer;
    auto seen = std::make_shared<SeenBox>();
    QObject::connect(&timer, &QTimer::timeout, [&timer, seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The box may not be up yet; the timer repeats and tries again in 10 ms.
        if (box == nullptr) {
            return;
        }
        timer.stop();
        seen->icon = box->icon();
        seen->text = box->text();
        seen->title = box->windowTitle();
        seen->format = box->textFormat();
        // Ends exec(), which lets the call under test return.
        box->accept();
    });
    timer.start(10);
    EXPECT_TRUE(showQtMessageBox("Caf\xE9.\r\n\r\n<b>System</b> text\r\n", "Error", MB_ICONERROR));
    EXPECT_EQ(seen->icon, QMessageBox::Critical);
    EXPECT_EQ(seen->text, QString::fromUtf8("Café.\n\n<b>System</b> text\n"));
    EXPECT_EQ(seen->title, "Error");
    EXPECT_EQ(seen->format, Qt::PlainText);

    // A thread that does not own the application object cannot show a box.
    bool shown = true;
    std::thread([&shown] { shown = showQtMessageBox("text", "Error", MB_ICONERROR); }).join();
    EXPECT_FALSE(shown);
    setAnsiCharsetForTesting(std::nullopt);
}

}  // namespace
}  // namespace platform
