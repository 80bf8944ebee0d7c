#pragma once

// The two helper classes that travel inside the Morvadine window: the event
// dispatcher and the watcher that ends the process when the window closes.
// Both are child objects of their window and live on its event thread.

#include <QObject>

#include "morvadine.h"

class QAbstractButton;
class QDialog;
class QEvent;

class Morvadine::IvjEventHandler : public QObject {
public:
    explicit IvjEventHandler(Morvadine* window);

    // Registration, one call per source and kind of notification. Action:
    // a push button was pressed. Item: a check box changed state, or a radio
    // button became selected. Focus: the component lost keyboard focus.
    // Component: a dialog was hidden.
    void listenWindow();
    void listenAction(QAbstractButton* source);
    void listenItem(QAbstractButton* source);
    void listenFocus(QWidget* source);
    void listenComponent(QDialog* source);

    void actionPerformed(QObject* source);
    void itemStateChanged(QObject* source);
    void focusLost(QObject* source);
    void componentHidden(QObject* source);
    void windowClosing(QObject* source, QCloseEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Morvadine* window_;
};

class Morvadine::ExitWhenClosed : public QObject {
public:
    explicit ExitWhenClosed(Morvadine* window);
};
