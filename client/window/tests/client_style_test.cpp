#include "client_style.h"

#include <gtest/gtest.h>
#include <link.h>

#include <QApplication>
#include <QImage>
#include <QMenuBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>
#include <cstring>
#include <memory>

namespace {

using sqlclient::ClientStyle;

bool imageFormatPluginLoaded() {
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "/imageformats/")) {
                *static_cast<bool*>(data) = true;
            }
            return 0;
        },
        &found);
    return found;
}

QIcon extensionIcon(const QStyle& style, Qt::LayoutDirection direction) {
    QStyleOption option;
    option.direction = direction;
    return style.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &option);
}

// The menu bar's extension button looks as the toolkit's own style draws it, in each direction
// and each size the toolkit has; the two directions differ, so a mix-up shows.
TEST(ClientStyleTest, ExtensionIconIsTheToolkitsOwn) {
    const ClientStyle ours(QStringLiteral("Fusion"));
    const std::unique_ptr<QStyle> toolkit(QStyleFactory::create(QStringLiteral("Fusion")));
    ASSERT_NE(toolkit, nullptr);
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::LeftToRight ? "left to right" : "right to left");
        const QIcon mine = extensionIcon(ours, direction);
        const QIcon theirs = extensionIcon(*toolkit, direction);
        ASSERT_FALSE(mine.isNull());
        ASSERT_EQ(mine.availableSizes(), theirs.availableSizes());
        for (const QSize size : theirs.availableSizes()) {
            EXPECT_EQ(mine.pixmap(size).toImage(), theirs.pixmap(size).toImage()) << size.width();
        }
    }
    const QSize size = extensionIcon(*toolkit, Qt::LeftToRight).availableSizes().first();
    EXPECT_NE(extensionIcon(ours, Qt::LeftToRight).pixmap(size).toImage(),
              extensionIcon(ours, Qt::RightToLeft).pixmap(size).toImage());
    // Every other icon is the toolkit style's.
    EXPECT_EQ(ours.standardIcon(QStyle::SP_ArrowUp).pixmap(16).toImage(),
              toolkit->standardIcon(QStyle::SP_ArrowUp).pixmap(16).toImage());
}

// A menu bar made under the installed style gets its extension icon without loading an
// image-format plugin, which the toolkit's style alone would do.
TEST(ClientStyleTest, MenuBarLoadsNoImagePlugin) {
    if (imageFormatPluginLoaded()) {
        GTEST_SKIP() << "an earlier test of this process loaded the image-format plugins";
    }
    ClientStyle::install();
    QStyle* installed = QApplication::style();
    ASSERT_NE(dynamic_cast<ClientStyle*>(installed), nullptr);
    ClientStyle::install();
    EXPECT_EQ(QApplication::style(), installed);  // a second install keeps the style it has

    {
        QMenuBar bar;
        const auto* extension =
            bar.findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
        ASSERT_NE(extension, nullptr);
        EXPECT_FALSE(extension->icon().isNull());
        EXPECT_FALSE(imageFormatPluginLoaded());
    }
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

}  // namespace
