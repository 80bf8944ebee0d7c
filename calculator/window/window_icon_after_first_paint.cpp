#include "window_icon_after_first_paint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QTimerEvent>
#include <QWidget>
#include <utility>

namespace {

constexpr int kLatestMs = 250;

}  // namespace

void WindowIconAfterFirstPaint::set(const QString& name) {
    auto* waiting = new WindowIconAfterFirstPaint(name);
    QCoreApplication::instance()->installEventFilter(waiting);
}

WindowIconAfterFirstPaint::WindowIconAfterFirstPaint(QString name)
    : QObject(QCoreApplication::instance()), name_(std::move(name)) {
    timer_.start(kLatestMs, this);
}

bool WindowIconAfterFirstPaint::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint) {
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->isWindow()) {
            // A paint event is part of drawing the whole window, which is
            // flushed to the screen before the event loop turns again: a
            // zero timer fires after that.
            QCoreApplication::instance()->removeEventFilter(this);
            timer_.start(0, this);
        }
    }
    return false;
}

void WindowIconAfterFirstPaint::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    timer_.stop();
    QCoreApplication::instance()->removeEventFilter(this);
    // Windows without an icon of their own, shown or not, take the
    // application's from now on.
    QGuiApplication::setWindowIcon(QIcon::fromTheme(name_));
    deleteLater();
}
