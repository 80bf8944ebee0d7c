/*
 * Checks where an Alert is placed and how it behaves while it is open. The placement tests pass
 * plain rectangles to static functions and open no dialog. The others construct an Alert, whose
 * constructor returns only after the dialog has been answered, so whatever answers it must be set
 * up first and the results are read afterwards.
 */
#include "alert.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include "modal.h"

namespace {

struct PlacementCase {
    QRect parent;
    QSize dialog;
    QPoint expected;
};

class AlertPlacementTest : public testing::TestWithParam<PlacementCase> {};

TEST_P(AlertPlacementTest, CentresWithTruncation) {
    EXPECT_EQ(Alert::centredPosition(GetParam().parent, GetParam().dialog), GetParam().expected);
}

// In the first case x is 100 + (966 - 200) / 2 = 483 and y is 100 + (530 - 100) / 2 = 315.
INSTANTIATE_TEST_SUITE_P(
    Examples, AlertPlacementTest,
    testing::Values(PlacementCase{QRect(100, 100, 966, 530), QSize(200, 100), QPoint(483, 315)},
                    // -201 / 2 truncates toward zero: -100, not -101.
                    PlacementCase{QRect(0, 0, 100, 50), QSize(301, 50), QPoint(-100, 0)},
                    PlacementCase{QRect(10, 20, 100, 50), QSize(100, 51), QPoint(10, 20)}));

TEST(AlertPlacementTest, AnUnframedDialogIsCentredWithItsParentsFrame) {
    // A parent with a 24 px title bar and 1 px borders.
    const QRect parentFrame(100, 76, 968, 555);
    const QRect parentGeometry(101, 100, 966, 530);
    // The parent's frame adds 968 - 966 = 2 to the width and 555 - 530 = 25 to the height, which
    // gives 202 x 125.
    const QSize framed = Alert::framedSize(QSize(200, 100), parentGeometry, parentFrame);
    EXPECT_EQ(framed, QSize(202, 125));
    // Centred with the inner size it would sit 12 px lower: (484, 303).
    EXPECT_EQ(Alert::centredPosition(parentFrame, framed), QPoint(483, 291));
}

TEST(AlertTest, ShowsTitleTextAndReturnsAfterOk) {
    QWidget parent;
    parent.setGeometry(100, 100, 966, 530);
    DialogAnswerer seen;
    const Alert alert(&parent, QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"), QStringLiteral("本文"));
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
    EXPECT_EQ(seen.text, QStringLiteral("本文"));
    EXPECT_EQ(seen.parent, &parent);
    EXPECT_EQ(seen.position, Alert::centredPosition(parent.frameGeometry(), seen.size));
}

TEST(AlertTest, OnlyOkClosesIt) {
    QWidget parent;
    bool stillOpenAfterEscapeAndClose = false;
    // Fires inside the event loop that the constructor below runs, so it has to be armed before
    // that call. The click at its end lets the constructor return.
    QTimer::singleShot(5, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(dialog, &escape);
        dialog->close();
        // Taken before the click, which closes the dialog.
        stillOpenAfterEscapeAndClose = dialog->isVisible();
        auto* alert = static_cast<Alert*>(dialog);
        // A press that is not the "OK" button is not handled.
        EXPECT_FALSE(alert->action(&parent, QStringLiteral("OK")));
        dialog->findChild<QPushButton*>(QStringLiteral("buttonOK"))->click();
    });
    const Alert alert(&parent, QStringLiteral("t"), QStringLiteral("x"));
    EXPECT_TRUE(stillOpenAfterEscapeAndClose);
}

}  // namespace
