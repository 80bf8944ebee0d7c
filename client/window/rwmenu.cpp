#include "rwmenu.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

RWMenu::RWMenu(QMainWindow* frame) : m_Frame(frame) {}

bool RWMenu::CreateMenu() {
    if (m_fInitialized || m_Frame.isNull()) {
        return false;
    }
    mb = new QMenuBar();
    mb->setObjectName(QStringLiteral("mb"));
    // The bar is attached first; its menus are created as its children so
    // that their items' selections reach the bar and the window.
    m_Frame->setMenuBar(mb);

    m1 = mb->addMenu(QStringLiteral("ﾌｧｲﾙ"));
    m1->setObjectName(QStringLiteral("m1"));
    ID_MENUITEM40004 = m1->addAction(QStringLiteral("ｱﾌﾟﾘｹｰｼｮﾝの終了"));
    ID_MENUITEM40004->setObjectName(QStringLiteral("ID_MENUITEM40004"));

    m2 = mb->addMenu(QStringLiteral("ﾍﾙﾌﾟ"));
    m2->setObjectName(QStringLiteral("m2"));
    ID_MENUITEM50001 = m2->addAction(QStringLiteral("ﾊﾞｰｼﾞｮﾝ"));
    ID_MENUITEM50001->setObjectName(QStringLiteral("ID_MENUITEM50001"));

    m_Frame->menuBar()->setNativeMenuBar(false);
    m_fInitialized = true;
    return true;
}
