/*
 * Appended text is regrouped so that several lines share one text block, then inserted through a
 * cursor separate from the user's, while the preferred size is worked out from the font and the
 * widget's borders.
 */
#include "text_area.h"

#include <QFontMetrics>
#include <QScrollBar>
#include <QTextCursor>

TextArea::TextArea(int rows, int columns, QWidget* parent)
    : QPlainTextEdit(parent), rows_(rows), columns_(columns) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

void TextArea::appendText(const QString& text) {
    if (text.isEmpty()) {
        return;
    }
    QString grouped = text;
    int lineFeeds = 0;
    for (QChar& c : grouped) {
        // The first line feed and every kLinesPerBlock-th one after it stay block breaks. The
        // others become U+2028, which toPlainText returns as line feeds. Counting restarts with
        // each call.
        if (c == u'\n' && lineFeeds++ % kLinesPerBlock != 0) {
            c = QChar::LineSeparator;
        }
    }
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(grouped);
    // The caret follows the new text to the end, so that the latest answer is
    // in view.
    setTextCursor(cursor);
    ensureCursorVisible();
}

QSize TextArea::sizeHint() const {
    // Polishing can change the font, so it must come before measuring.
    ensurePolished();
    const QFontMetrics metrics(font());
    const int frame = 2 * frameWidth();
    const int margin = 2 * static_cast<int>(document()->documentMargin());
    const int width = columns_ * metrics.averageCharWidth() + margin + frame +
                      verticalScrollBar()->sizeHint().width();
    const int height =
        rows_ * metrics.lineSpacing() + margin + frame + horizontalScrollBar()->sizeHint().height();
    return QSize(width, height);
}

QSize TextArea::minimumSizeHint() const {
    return sizeHint();
}
