#include "window_icon_after_first_paint.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <optional>

#include "test_support.h"

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "morvadine_icon_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// A window that notes whether the application had a window icon when it was
// first painted.
class PaintProbe : public QWidget {
public:
    std::optional<bool> iconAtFirstPaint;

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!iconAtFirstPaint) {
            iconAtFirstPaint = !QGuiApplication::windowIcon().isNull();
        }
        QWidget::paintEvent(event);
    }
};

// An icon theme of its own in a scratch folder, with one red 16 x 16 icon;
// the theme and the icon are named after the test, since the toolkit keeps
// what it has read of a theme and the icons it has found by name.
class ThemeIcon : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        savedPaths = QIcon::themeSearchPaths();
        savedTheme = QIcon::themeName();
        const std::string theme = "icons/" + name.toStdString();
        scratch.write(theme + "/index.theme",
                      "[Icon Theme]\nName=Scratch\nDirectories=16x16/apps\n\n"
                      "[16x16/apps]\nSize=16\nType=Fixed\n");
        QImage red(16, 16, QImage::Format_ARGB32);
        red.fill(QColor(255, 0, 0));
        const std::filesystem::path folder = scratch.path() / theme / "16x16/apps";
        std::filesystem::create_directories(folder);
        const std::filesystem::path file = folder / (name.toStdString() + ".png");
        ASSERT_TRUE(red.save(QString::fromStdString(file.string()), "PNG"));
        QIcon::setThemeSearchPaths({QString::fromStdString((scratch.path() / "icons").string())});
        QIcon::setThemeName(name);
        QGuiApplication::setWindowIcon(QIcon());
    }

    void TearDown() override {
        QGuiApplication::setWindowIcon(QIcon());
        QIcon::setThemeName(savedTheme);
        QIcon::setThemeSearchPaths(savedPaths);
    }

    static bool isTheRedIcon(const QIcon& icon) {
        const QImage image = icon.pixmap(16, 16).toImage();
        return !image.isNull() && image.pixelColor(8, 8) == QColor(255, 0, 0);
    }

    static bool applicationHasTheRedIcon() { return isTheRedIcon(QGuiApplication::windowIcon()); }

    const QString name =
        QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ScratchDirectory scratch;
    QStringList savedPaths;
    QString savedTheme;
};

TEST_F(ThemeIcon, ComesOnceTheFirstWindowHasBeenPainted) {
    WindowIconAfterFirstPaint::set(name);
    PaintProbe window;
    window.resize(100, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.iconAtFirstPaint.has_value(); }));
    EXPECT_FALSE(*window.iconAtFirstPaint) << "the icon was looked up before the window was drawn";
    EXPECT_TRUE(QTest::qWaitFor(applicationHasTheRedIcon));
    // The window, which has no icon of its own, carries the application's.
    EXPECT_TRUE(isTheRedIcon(window.windowIcon()));
}

TEST_F(ThemeIcon, ComesWithoutAnyWindowPaintedAfterAQuarterOfASecond) {
    WindowIconAfterFirstPaint::set(name);
    QCoreApplication::processEvents();
    EXPECT_TRUE(QGuiApplication::windowIcon().isNull());
    EXPECT_TRUE(QTest::qWaitFor(applicationHasTheRedIcon, 5000));
}

}  // namespace
