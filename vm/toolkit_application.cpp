#include "vm/toolkit_application.h"

#include <QEvent>
#include <QMetaObject>
#include <QWidget>
#include <QWindow>

namespace vm {

ToolkitApplication::ToolkitApplication(int& argc, char** argv, Display display)
    : QApplication(argc, argv), display_(display) {}

bool ToolkitApplication::notify(QObject* receiver, QEvent* event) {
    if (display_ == Display::Missing && event->type() == QEvent::Show) {
        closeShownWindow(receiver);
    }
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (!pending_) {
            pending_ = std::current_exception();
        }
        // Leave every event loop, a dialog's included: the run reports the
        // exception as soon as the application's entry point is back.
        QCoreApplication::exit(1);
        return false;
    }
}

void ToolkitApplication::closeShownWindow(QObject* receiver) {
    // A widget's window is closed through the widget, so that a dialog's modal
    // loop ends too; the widget's QWindow gets the same event and is skipped.
    // The slots are invoked by name: the functor overload allocates a slot
    // object that the toolkit frees, which the static analyser takes for a
    // leak.
    if (receiver->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(receiver);
        if (widget->isWindow()) {
            windowShownWithoutDisplay_ = true;
            QMetaObject::invokeMethod(widget, "close", Qt::QueuedConnection);
        }
    } else if (receiver->isWindowType() && !receiver->inherits("QWidgetWindow")) {
        auto* window = static_cast<QWindow*>(receiver);
        if (window->isTopLevel()) {
            windowShownWithoutDisplay_ = true;
            QMetaObject::invokeMethod(window, "close", Qt::QueuedConnection);
        }
    }
}

std::exception_ptr ToolkitApplication::takePendingException() {
    return std::exchange(pending_, nullptr);
}

bool ToolkitApplication::hasVisibleWindows() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible()) {
            return true;
        }
    }
    return false;
}

}  // namespace vm
