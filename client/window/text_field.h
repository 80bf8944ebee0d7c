#pragma once

// A single-line text field whose preferred width is a number of columns, or,
// when made without a column count, the width of the text it was made with.
// Owned by its parent widget; event thread only.

#include <QLineEdit>

namespace sqlclient {

class TextField : public QLineEdit {
public:
    enum class Width { Columns, FitText };

    TextField(const QString& text, int columns, QWidget* parent);
    TextField(const QString& text, Width width, QWidget* parent);

    int columns() const { return columns_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int columns_ = 0;
    QString initialText_;
};

}  // namespace sqlclient
