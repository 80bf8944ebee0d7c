#pragma once

// The client's top-level window in stand-alone mode: a title bar, the menu bar
// a RWMenu builds, and the client surface as its central widget. It handles
// the two menu commands and the close box, both of which end the program.
// Made by Client::main, lives until the program ends; event thread only.

#include <QMainWindow>
#include <QPointer>

class NetWork;

class ClientFrame : public QMainWindow {
public:
    // `net` is the client's one connection object; it must outlive the frame.
    ClientFrame(const QString& title, NetWork& net);

    // Handles a menu item's selection (evt is the item, obj its label): ends
    // the program for "ｱﾌﾟﾘｹｰｼｮﾝの終了", shows the version for "ﾊﾞｰｼﾞｮﾝ". True when
    // handled; anything that is not a menu item is passed over.
    bool action(QObject* evt, const QString& obj);

    NetWork& netcon;
    // The surface placed in the window (the Client, kept as a widget so that
    // the frame's module does not depend on the client's).
    QPointer<QWidget> app;

protected:
    void childEvent(QChildEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void exitApplication();
};
