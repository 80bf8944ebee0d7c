#include "text_area.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace sqlclient {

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
    EXPECT_EQ(bottom.block().text().section(QChar::LineSeparator, -1), QStringLiteral("line 499"));
}

// The text of the line shown at the top of the view.
QString topLine(const TextArea& area) {
    QTextCursor cursor = area.cursorForPosition(QPoint(5, 5));
    cursor.select(QTextCursor::LineUnderCursor);
    return cursor.selectedText();
}

// After a long answer, the scroll bar covers every line: its top shows the first row, its
// bottom the last, its middle the middle, however the lines are kept in blocks.
TEST(TextAreaTest, ScrollBarReachesEveryLineOfALongText) {
    TextArea area(11, 130, nullptr);
    area.resize(area.sizeHint());
    area.show();
    area.appendText(QStringLiteral("\nheading"));
    constexpr int kRows = 100000;
    QString text;
    for (int i = 0; i < kRows; ++i) {
        text += QStringLiteral("\nrow %1, 値").arg(i);
    }
    area.appendText(text);
    area.appendText(QStringLiteral("\nafter"));
    QApplication::processEvents();

    QScrollBar* const bar = area.verticalScrollBar();
    // The empty first line, the heading, the rows, the last line.
    const int lines = kRows + 3;
    EXPECT_EQ(bar->maximum() + bar->pageStep(), lines);

    bar->setValue(0);
    QApplication::processEvents();
    EXPECT_EQ(topLine(area), QString());
    bar->setValue(2);
    QApplication::processEvents();
    EXPECT_EQ(topLine(area), QStringLiteral("row 0, 値"));
    bar->setValue(50002);
    QApplication::processEvents();
    EXPECT_EQ(topLine(area), QStringLiteral("row 50000, 値"));
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    EXPECT_EQ(topLine(area), QStringLiteral("row %1, 値").arg(bar->maximum() - 2));
    const QTextCursor bottom = area.cursorForPosition(QPoint(5, area.viewport()->height() - 5));
    EXPECT_EQ(bottom.block().text().section(QChar::LineSeparator, -1), QStringLiteral("after"));
}

TEST(TextAreaTest, PreferredSizeFollowsRowsAndColumns) {
    TextArea small(2, 10, nullptr);
    TextArea large(11, 130, nullptr);
    EXPECT_GT(large.sizeHint().width(), small.sizeHint().width() + 100 * 3);
    EXPECT_GT(large.sizeHint().height(), small.sizeHint().height() + 9 * 8);
}

}  // namespace

}  // namespace sqlclient
