#pragma once

// Builds the client window's menu bar once: "ﾌｧｲﾙ" with "ｱﾌﾟﾘｹｰｼｮﾝの終了", then
// "ﾍﾙﾌﾟ" with "ﾊﾞｰｼﾞｮﾝ". The window owns the bar, menus and items once built; the
// builder only points at them. Event thread only.

#include <QPointer>

class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;

class RWMenu {
public:
    explicit RWMenu(QMainWindow* frame);

    // Builds the bar and attaches it to the window. False, changing nothing,
    // when it was already built or there is no window.
    bool CreateMenu();

    QPointer<QMainWindow> m_Frame;
    bool m_fInitialized = false;
    QPointer<QMenuBar> mb;
    QPointer<QMenu> m1;
    QPointer<QAction> ID_MENUITEM40004;
    QPointer<QMenu> m2;
    QPointer<QAction> ID_MENUITEM50001;
};
