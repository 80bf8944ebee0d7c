/*
 * Checks TextArea as a live widget: appended text must read back unchanged although its lines are
 * grouped into fewer blocks, the view must follow the end, and the preferred size must grow with
 * rows and columns.
 */
#include "text_area.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace {

TEST(TextAreaTest, AppendsAtTheEndWhateverTheCursor) {
    TextArea area(11, 130, nullptr);
    area.setPlainText(QStringLiteral("typed"));
    QTextCursor cursor = area.textCursor();
    cursor.setPosition(1);
    area.setTextCursor(cursor);
    area.appendText(QStringLiteral("\nfirst"));
    area.appendText(QStringLiteral("\nsecond"));
    EXPECT_EQ(area.toPlainText(), QStringLiteral("typed\nfirst\nsecond"));
}

TEST(TextAreaTest, LongTextsKeepTheirLinesInFewerBlocks) {
    TextArea area(11, 130, nullptr);
    QString text;
    for (int i = 0; i < 1000; ++i) {
        text += QStringLiteral("\nrow %1, 値").arg(i);
    }
    area.appendText(text);
    area.appendText(QStringLiteral("\nmessage"));
    EXPECT_EQ(area.toPlainText(), text + QStringLiteral("\nmessage"));
    // The 3 extra blocks allow for the empty one before the first line feed, a last group that is
    // not full, and the message.
    EXPECT_LE(area.document()->blockCount(), 1000 / TextArea::kLinesPerBlock + 3);
    // Each block starts at a line of its own.
    EXPECT_EQ(area.document()->lastBlock().text(), QStringLiteral("message"));
}

TEST(TextAreaTest, TheEndComesIntoView) {
    TextArea area(11, 130, nullptr);
    area.resize(area.sizeHint());
    area.show();
    QString text;
    for (int i = 0; i < 500; ++i) {
        text += QStringLiteral("\nline %1").arg(i);
    }
    area.appendText(text);
    QApplication::processEvents();
    EXPECT_GT(area.verticalScrollBar()->value(), 0);
    EXPECT_TRUE(area.textCursor().atEnd());
    EXPECT_TRUE(area.viewport()->rect().contains(area.cursorRect()));
    // The last line is the one at the bottom of the view.
    const QTextCursor bottom = area.cursorForPosition(QPoint(5, area.viewport()->height() - 5));
    // One block can hold several lines joined by U+2028, so section takes what follows the last
    // separator.
    EXPECT_EQ(bottom.block().text().section(QChar::LineSeparator, -1), QStringLiteral("line 499"));
}

TEST(TextAreaTest, PreferredSizeFollowsRowsAndColumns) {
    TextArea small(2, 10, nullptr);
    TextArea large(11, 130, nullptr);
    // Margins, frame and scroll bars cancel out, leaving 120 columns and 9 rows. Characters
    // averaging 3 pixels give 360, above the bound of 300.
    EXPECT_GT(large.sizeHint().width(), small.sizeHint().width() + 100 * 3);
    EXPECT_GT(large.sizeHint().height(), small.sizeHint().height() + 9 * 8);
}

}  // namespace
