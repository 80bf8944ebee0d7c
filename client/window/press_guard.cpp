#include "press_guard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace sqlclient {

bool PressGuard::eventFilter(QObject* watched, QEvent* event) {
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button == nullptr) {
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
        case QEvent::MouseButtonDblClick:
            // The second press of a double click.
            return true;
        case QEvent::MouseButtonPress: {
            const auto* press = static_cast<QMouseEvent*>(event);
            const unsigned long at = press->timestamp();
            // Timestamps come from one clock, the window system's; one that goes back is
            // another clock's and starts afresh.
            const auto interval = static_cast<unsigned long>(QApplication::doubleClickInterval());
            if (pressed_ && at >= lastPress_ && at - lastPress_ < interval) {
                return true;
            }
            pressed_ = true;
            lastPress_ = at;
            return QObject::eventFilter(watched, event);
        }
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
                return QObject::eventFilter(watched, event);
            }
            // A key held down repeats; the press counts once.
            if (!key->isAutoRepeat() && button->isEnabled()) {
                button->click();
            }
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}

}  // namespace sqlclient
