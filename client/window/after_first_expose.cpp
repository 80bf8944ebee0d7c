#include "after_first_expose.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <utility>

namespace sqlclient {

namespace {

// Watches the window for its first exposure; owned by the widget, so it goes with it. The task
// runs from a zero timer, after the exposure has been drawn, and the watch then deletes itself.
class ExposeWatch final : public QObject {
public:
    ExposeWatch(QWidget* window, std::function<void()> task, std::chrono::milliseconds latest)
        : QObject(window), task_(std::move(task)) {
        window->installEventFilter(this);
        watchHandle(window);
        for (QTimer* timer : {&latest_, &drawn_}) {
            timer->setSingleShot(true);
            connect(timer, &QTimer::timeout, this, &ExposeWatch::finish);
        }
        latest_.start(latest);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() &&
            (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)) {
            watchHandle(static_cast<QWidget*>(watched));
        } else if (watched == handle_.data() && event->type() == QEvent::Expose &&
                   handle_->isExposed()) {
            drawn_.start(0);
        }
        return false;
    }

private:
    // The widget's window exists once it is shown (or its native handle is made).
    void watchHandle(QWidget* window) {
        QWindow* handle = window->windowHandle();
        if (handle != nullptr && handle != handle_) {
            handle->installEventFilter(this);
            handle_ = handle;
        }
    }

    void finish() {
        if (!task_) {
            return;
        }
        const std::function<void()> task = std::exchange(task_, nullptr);
        deleteLater();
        task();
    }

    std::function<void()> task_;
    QPointer<QWindow> handle_;
    // The latest the task waits, and the moment after the first exposure has been drawn.
    QTimer latest_;
    QTimer drawn_;
};

}  // namespace

void runAfterFirstExpose(QWidget* window, std::function<void()> task,
                         std::chrono::milliseconds latest) {
    new ExposeWatch(window, std::move(task), latest);
}

}  // namespace sqlclient
