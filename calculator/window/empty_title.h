#pragma once

// Keeps the empty title of a window empty on X11. Qt never hands the window
// system an empty title: it names a window without one after the application,
// in the _NET_WM_NAME property that window managers show in place of WM_NAME.
// Each time the window is about to be mapped, and whenever its title is set
// again, an empty title is written back to both properties, empty; a window
// with a title, and every other platform, are left as Qt made them.
//
// A child of the window it watches; the event thread.

#include <QObject>

class QWidget;

class EmptyTitle : public QObject {
public:
    // Watches `window`, a top-level widget, from now on.
    static void keep(QWidget* window);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit EmptyTitle(QWidget* window);
    void clear() const;

    QWidget* window_;
};
