/*
 * Computes a size hint from font metrics, the text margins and the style's frame. The minimum hint
 * is the same size, so a layout does not squeeze the field below it.
 */
#include "text_field.h"

#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionFrame>

namespace sqlclient {

namespace {
// QLineEdit keeps this much room between its frame and its text on each side.
constexpr int kInnerMargin = 2;
}  // namespace

TextField::TextField(const QString& text, int columns, QWidget* parent)
    : QLineEdit(text, parent), columns_(columns), initialText_(text) {}

// Zero columns makes sizeHint() measure initialText_, so later typing does not change the width.
TextField::TextField(const QString& text, Width /*width*/, QWidget* parent)
    : QLineEdit(text, parent), columns_(0), initialText_(text) {}

QSize TextField::sizeHint() const {
    // The style may still change the font, so polishing comes before measuring.
    ensurePolished();
    const QFontMetrics metrics(font());
    const int textWidth = columns_ > 0 ? columns_ * metrics.averageCharWidth()
                                       : metrics.horizontalAdvance(initialText_);
    const QMargins margins = textMargins();
    const int width = textWidth + 2 * kInnerMargin + margins.left() + margins.right();
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QSize contents(width, QLineEdit::sizeHint().height());
    const QSize framed = style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, this);
    // Only the framed width is used, as QLineEdit's own height already includes the frame.
    return QSize(framed.width(), QLineEdit::sizeHint().height());
}

QSize TextField::minimumSizeHint() const {
    return sizeHint();
}

}  // namespace sqlclient
