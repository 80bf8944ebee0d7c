#pragma once

// A multi-line, editable text area with both scroll bars whose preferred size
// is a number of rows and columns of its font. Appending goes to the end of the
// text whatever the user's cursor, in one edit however long the text. Owned by
// its parent widget; event thread only.

#include <QPlainTextEdit>

class TextArea : public QPlainTextEdit {
public:
    TextArea(int rows, int columns, QWidget* parent);

    // Adds text at the end exactly as given (line feeds start new lines).
    void appendText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int rows_;
    int columns_;
};
