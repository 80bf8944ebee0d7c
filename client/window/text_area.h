#pragma once

// A multi-line, editable text area with both scroll bars whose preferred size
// is a number of rows and columns of its font. Appending goes to the end of the
// text whatever the user's cursor, in one edit however long the text. Owned by
// its parent widget; event thread only.
//
// A long appended text is stored as document blocks of up to kLinesPerBlock
// lines, the lines inside a block separated by line separators (U+2028): the
// document makes a block about thirty times slower than it stores a line, so
// a 100,000-row answer shows in a few hundredths of a second instead of a third
// of a second. The lines show, scroll, select and copy as lines all the same,
// and toPlainText() gives back line feeds: each block is counted as the lines
// it holds, so the scroll bar reaches every line and its top is the first.

#include <QPlainTextEdit>

namespace sqlclient {

class TextArea : public QPlainTextEdit {
public:
    static constexpr int kLinesPerBlock = 32;

    TextArea(int rows, int columns, QWidget* parent);

    // Adds text at the end exactly as given (line feeds start new lines) and
    // brings the end into view.
    void appendText(const QString& text);
    // Replaces the whole text as one edit that the user can undo, where
    // setPlainText and clear would forget what was typed.
    void replaceText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    // Gives each block from the one holding position `from` on its true number of lines.
    void countLines(int from);

    int rows_;
    int columns_;
};

}  // namespace sqlclient
