#include "wait_indicator.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>
#include <utility>

namespace sqlclient {

namespace {

constexpr int kMargin = 16;
constexpr int kMinimumWidth = 220;

// The dialog's close box and Esc ask for the cancel, as 中止 does; the dialog
// stays until the wait ends.
class WaitDialog : public QDialog {
public:
    WaitDialog(QWidget* parent, std::function<void()> cancel)
        : QDialog(parent), cancel_(std::move(cancel)) {}

    void reject() override {
        if (cancel_) {
            cancel_();
        }
    }

private:
    std::function<void()> cancel_;
};

bool isUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::ContextMenu:
            return true;
        default:
            return false;
    }
}

}  // namespace

WaitIndicator::WaitIndicator(QWidget* parent, std::function<void()> cancel)
    : parent_(parent), cancel_(std::move(cancel)) {
    since_.start();
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        cursorSet_ = true;
    }
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
    }
}

WaitIndicator::~WaitIndicator() {
    delete dialog_.data();
    if (cursorSet_) {
        QApplication::restoreOverrideCursor();
    }
}

void WaitIndicator::tick() {
    if (QCoreApplication::instance() == nullptr) {
        return;
    }
    if (!dialog_ && std::chrono::milliseconds(since_.elapsed()) >= kDialogDelay) {
        showDialog();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WaitIndicator::setText(const QString& text) {
    if (label_ != nullptr) {
        label_->setText(text);
    }
}

void WaitIndicator::showDialog() {
    auto* dialog = new WaitDialog(parent_, cancel_);
    dialog_ = dialog;
    dialog->setObjectName(QStringLiteral("running_dlg"));
    dialog->setWindowTitle(QStringLiteral("実行中"));
    dialog->setWindowModality(Qt::ApplicationModal);
    label_ = new QLabel(QStringLiteral("実行中です。"), dialog);
    label_->setObjectName(QStringLiteral("text"));
    stop_ = new QPushButton(QStringLiteral("中止"), dialog);
    stop_->setObjectName(QStringLiteral("stop_btn"));
    stop_->setDefault(true);
    connect(stop_, &QPushButton::clicked, dialog, [this] {
        if (cancel_) {
            cancel_();
        }
    });
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(kMargin);
    layout->addWidget(label_, 0, Qt::AlignCenter);
    layout->addWidget(stop_, 0, Qt::AlignCenter);
    dialog->setMinimumWidth(kMinimumWidth);
    dialog->adjustSize();
    if (parent_) {
        const QRect over = parent_->window()->frameGeometry();
        dialog->move(over.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
    }
    // The wait goes on in the action: the dialog is shown, not run.
    dialog->show();
    // The pointer can press 中止 now: an arrow that still says the program is busy.
    if (cursorSet_) {
        QApplication::changeOverrideCursor(Qt::BusyCursor);
    }
}

bool WaitIndicator::eventFilter(QObject* watched, QEvent* event) {
    if (!isUserInput(event->type())) {
        return QObject::eventFilter(watched, event);
    }
    // Input for the dialog works; any other is dropped.
    auto* widget = qobject_cast<QWidget*>(watched);
    const bool forDialog =
        dialog_ && widget != nullptr && (widget == dialog_ || dialog_->isAncestorOf(widget));
    if (forDialog) {
        return QObject::eventFilter(watched, event);
    }
    // Input also arrives at the window objects (QWindow) before the widgets: those of the
    // dialog's own window must go through.
    if (dialog_ && watched == static_cast<QObject*>(dialog_->windowHandle())) {
        return QObject::eventFilter(watched, event);
    }
    return true;
}

}  // namespace sqlclient
