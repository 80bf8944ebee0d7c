/*
 * Checks that RWMenu builds its menu bar on a main window with the expected texts and object
 * names, and that CreateMenu() reports by its result whether it built anything.
 */
#include "rwmenu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace {

TEST(RWMenuTest, BuildsTheTwoMenusOnce) {
    QMainWindow window;
    RWMenu menu(&window);
    ASSERT_TRUE(menu.CreateMenu());
    QMenuBar* bar = window.menuBar();
    EXPECT_EQ(bar, menu.mb.data());
    const QList<QAction*> menus = bar->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("ﾌｧｲﾙ"));
    EXPECT_EQ(menus[1]->text(), QStringLiteral("ﾍﾙﾌﾟ"));
    ASSERT_EQ(menu.m1->actions().size(), 1);
    EXPECT_EQ(menu.m1->actions()[0]->text(), QStringLiteral("ｱﾌﾟﾘｹｰｼｮﾝの終了"));
    ASSERT_EQ(menu.m2->actions().size(), 1);
    EXPECT_EQ(menu.m2->actions()[0]->text(), QStringLiteral("ﾊﾞｰｼﾞｮﾝ"));
    EXPECT_EQ(window.findChild<QAction*>(QStringLiteral("ID_MENUITEM50001")),
              menu.ID_MENUITEM50001.data());

    // A second call must return false and leave the same bar with its two menus, not add them
    // again.
    EXPECT_FALSE(menu.CreateMenu());
    EXPECT_EQ(window.menuBar(), bar);
    EXPECT_EQ(bar->actions().size(), 2);
}

// A null window is accepted by the constructor; CreateMenu() then fails and leaves the object
// uninitialized.
TEST(RWMenuTest, WithoutAWindowBuildsNothing) {
    RWMenu menu(nullptr);
    EXPECT_FALSE(menu.CreateMenu());
    EXPECT_FALSE(menu.m_fInitialized);
    EXPECT_TRUE(menu.mb.isNull());
}

}  // namespace
