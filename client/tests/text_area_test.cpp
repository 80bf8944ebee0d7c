#include "text_area.h"

#include <gtest/gtest.h>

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
    EXPECT_LE(area.document()->blockCount(), 1000 / TextArea::kLinesPerBlock + 3);
    // Each block starts at a line of its own.
    EXPECT_EQ(area.document()->lastBlock().text(), QStringLiteral("message"));
}

TEST(TextAreaTest, PreferredSizeFollowsRowsAndColumns) {
    TextArea small(2, 10, nullptr);
    TextArea large(11, 130, nullptr);
    EXPECT_GT(large.sizeHint().width(), small.sizeHint().width() + 100 * 3);
    EXPECT_GT(large.sizeHint().height(), small.sizeHint().height() + 9 * 8);
}

}  // namespace
