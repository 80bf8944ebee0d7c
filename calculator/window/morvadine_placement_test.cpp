// Where the entry point puts the window on a screen smaller than the window:
// a program of its own, since the screen is fixed when the toolkit starts.

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <memory>

#include "morvadine.h"
#include "test_support.h"
#include "vm/runtime.h"

namespace {

Morvadine* shownWindow() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<Morvadine*>(top); window && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

TEST(MorvadinePlacement, AWindowLargerThanTheScreenStartsAtItsTopLeftCorner) {
    ScratchDirectory scratch;
    // An offscreen screen 500 pixels wide and 300 high, smaller than the
    // calculator in both directions.
    const auto configuration = scratch.write(
        "screen.json",
        R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 500, "height": 300,)"
        R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    std::string platform = "offscreen:configfile=" + configuration.string();
    int argc = 3;
    char name[] = "morvadine_placement_test";
    char option[] = "-platform";
    char* argv[] = {name, option, platform.data(), nullptr};
    QApplication application(argc, argv);
    ASSERT_EQ(QGuiApplication::primaryScreen()->size(), QSize(500, 300));

    vm::runtime::setExitHandlerForTesting([](int) {});
    Morvadine::main({});
    std::unique_ptr<Morvadine> window(shownWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_GT(window->width(), 500);
    EXPECT_GT(window->height(), 300);
    EXPECT_EQ(window->pos(), QPoint(0, 0));
    window.reset();
    vm::runtime::setExitHandlerForTesting({});
}

}  // namespace
