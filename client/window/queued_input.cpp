/*
 * Drains the event queue once under a temporary application-wide filter, which sees each event
 * before its receiver does.
 */
#include "queued_input.h"

#include <QCoreApplication>
#include <QEvent>

namespace sqlclient {

void QueuedInputDrop::dropQueuedInput() {
    if (QCoreApplication::instance() == nullptr) {
        return;
    }
    // The filter leaves the application's list when it is destroyed.
    QueuedInputDrop filter;
    QCoreApplication::instance()->installEventFilter(&filter);
    // Paints, timers and other events still reach their handlers, which run before this call
    // returns.
    QCoreApplication::processEvents();
}

bool QueuedInputDrop::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        // A key press can also arrive as a shortcut, so both shortcut events are dropped too.
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            return QObject::eventFilter(watched, event);
    }
}

}  // namespace sqlclient
