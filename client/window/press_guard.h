#pragma once

// One press of a button, one action, whatever the input: a double click is
// one press (its second press, or any press that follows the last accepted one
// within the double-click interval, is dropped), and Enter on a focused button
// presses it as Space does. Installed on the window's buttons, which it does
// not own; event thread only.

#include <QObject>

namespace sqlclient {

class PressGuard : public QObject {
public:
    explicit PressGuard(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window system's time of the last press let through, and whether there was one.
    unsigned long lastPress_ = 0;
    bool pressed_ = false;
};

}  // namespace sqlclient
