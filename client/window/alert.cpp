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
    adjustSize();

    if (parent != nullptr) {
        // Centred with the frame: before the dialog is shown it has none, and
        // its inner size alone would place it half a title bar too low.
        const QSize framed = frameGeometry() != geometry()
                                 ? frameGeometry().size()
                                 : framedSize(size(), parent->geometry(), parent->frameGeometry());
        move(centredPosition(parent->frameGeometry(), framed));
    }
    exec();
}

bool Alert::action(QObject* evt, const QString& obj) {
    if (evt == buttonOK && obj == QLatin1String("OK")) {
        done(QDialog::Accepted);
        return true;
    }
    return false;
}

QPoint Alert::centredPosition(const QRect& parent, const QSize& dialog) {
    // C++ integer division truncates toward zero.
    return QPoint(parent.left() + (parent.width() - dialog.width()) / 2,
                  parent.top() + (parent.height() - dialog.height()) / 2);
}

QSize Alert::framedSize(const QSize& inner, const QRect& parentGeometry, const QRect& parentFrame) {
    return inner + (parentFrame.size() - parentGeometry.size());
}

void Alert::reject() {
    // Escape and the window system's close request leave the dialog open:
    // only "OK" closes it.
}

void Alert::closeEvent(QCloseEvent* event) {
    event->ignore();
}
