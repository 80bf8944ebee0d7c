/*
 * Shows a modal message with a single OK button and runs it to its end inside the constructor, so
 * creating an Alert blocks the caller until OK is pressed. The click goes through action, which
 * ends the event loop; the other ways of closing a dialog are overridden to do nothing.
 */
#include "alert.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace {
constexpr int kCellMargin = 10;
}  // namespace

Alert::Alert(QWidget* parent, const QString& title, const QString& text) : QDialog(parent) {
    setObjectName(QStringLiteral("Alert"));
    setWindowTitle(title);
    setModal(true);

    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("text"));
    // Text that looks like markup, such as <b>, is shown as written.
    label->setTextFormat(Qt::PlainText);
    buttonOK = new QPushButton(QStringLiteral("OK"), this);
    buttonOK->setObjectName(QStringLiteral("buttonOK"));
    buttonOK->setDefault(true);
    connect(buttonOK, &QPushButton::clicked, this, [this] { action(buttonOK, buttonOK->text()); });

    // Each cell keeps 10 pixels around its component on all four sides.
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(kCellMargin, kCellMargin, kCellMargin, kCellMargin);
    layout->setVerticalSpacing(2 * kCellMargin);
    layout->addWidget(label, 0, 0, Qt::AlignCenter);
    layout->addWidget(buttonOK, 1, 0, Qt::AlignCenter);
    // The size has to be settled before the dialog is centred, since the position is worked out
    // from it.
    adjustSize();

    if (parent != nullptr) {
        move(centredPosition(parent->frameGeometry(), frameGeometry().size()));
    }
    exec();
}

bool Alert::action(QObject* evt, const QString& obj) {
    if (evt == buttonOK && obj == QLatin1String("OK")) {
        // done ends exec directly without passing through reject, which is empty here.
        done(QDialog::Accepted);
        return true;
    }
    return false;
}

// With a parent at left 100, 401 wide, and a dialog 200 wide, x is 100 + 201 / 2 = 200.
QPoint Alert::centredPosition(const QRect& parent, const QSize& dialog) {
    // C++ integer division truncates toward zero.
    return QPoint(parent.left() + (parent.width() - dialog.width()) / 2,
                  parent.top() + (parent.height() - dialog.height()) / 2);
}

void Alert::reject() {
    // Escape and the window system's close request leave the dialog open:
    // only "OK" closes it.
}

void Alert::closeEvent(QCloseEvent* event) {
    event->ignore();
}
