#pragma once

// While a button's handler blocks the event thread (a slow statement, a
// connect), the window system keeps queueing what the user does; delivered
// afterwards, a second press on 実行 would run the statement a second time.
// dropQueuedInput() delivers everything queued so far and drops the user's
// input among it (mouse buttons, keys), so one press makes one run. Event
// thread only.

#include <QObject>

namespace sqlclient {

class QueuedInputDrop : public QObject {
public:
    // Processes the pending events, user input dropped.
    static void dropQueuedInput();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace sqlclient
