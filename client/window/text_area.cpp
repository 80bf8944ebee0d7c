#include "text_area.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace sqlclient {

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
        if (c == u'\n' && lineFeeds++ % kLinesPerBlock != 0) {
            c = QChar::LineSeparator;
        }
    }
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const int from = cursor.position();
    cursor.insertText(grouped);
    countLines(from);
    // The caret follows the new text to the end, so that the latest answer is
    // in view.
    setTextCursor(cursor);
    ensureCursorVisible();
}

void TextArea::countLines(int from) {
    // The plain text layout counts a block it has not laid out yet as one line, and scrolls by
    // those counts: a block of 32 lines taken for one made the scroll range a fraction of the
    // text and its top a line near the end. Each new block is given the number of lines it
    // holds (with no wrapping, one per line separator and one more), which is what laying it
    // out later gives it too.
    QTextDocument* const text = document();
    for (QTextBlock block = text->findBlock(from); block.isValid(); block = block.next()) {
        const int lines = static_cast<int>(block.text().count(QChar::LineSeparator)) + 1;
        if (block.lineCount() != lines) {
            block.setLineCount(lines);
        }
    }
    // The view takes its scroll range from the layout's size, which it is told of by this
    // signal; the layout itself sent it before the counts were right.
    QAbstractTextDocumentLayout* const layout = text->documentLayout();
    emit layout->documentSizeChanged(layout->documentSize());
}

void TextArea::replaceText(const QString& text) {
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
    setTextCursor(cursor);
}

QSize TextArea::sizeHint() const {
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

}  // namespace sqlclient
