#include "client_style.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QStyleOption>

namespace sqlclient {

ClientStyle::ClientStyle(const QString& key) : QProxyStyle(key) {}

void ClientStyle::install() {
    // Null only without an application, when there is nothing to style.
    QStyle* current = QApplication::style();
    if (current != nullptr && dynamic_cast<ClientStyle*>(current) == nullptr) {
        QApplication::setStyle(new ClientStyle(current->name()));
    }
}

QIcon ClientStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                const QWidget* widget) const {
    if (standardIcon == SP_ToolBarHorizontalExtensionButton) {
        const bool rightToLeft = option != nullptr ? option->direction == Qt::RightToLeft
                                                   : QGuiApplication::isRightToLeft();
        QIcon icon = extensionIcon(rightToLeft);
        if (!icon.isNull()) {
            return icon;
        }
    }
    return QProxyStyle::standardIcon(standardIcon, option, widget);
}

QIcon ClientStyle::extensionIcon(bool rightToLeft) {
    // The images the toolkit's common style uses for this button, in its three sizes.
    const QString stem =
        rightToLeft
            ? QStringLiteral(":/qt-project.org/styles/commonstyle/images/toolbar-ext-h-rtl-")
            : QStringLiteral(":/qt-project.org/styles/commonstyle/images/toolbar-ext-h-");
    QIcon icon;
    for (const int size : {8, 16, 32}) {
        // With its format named and detection off, the reader goes straight to the
        // built-in PNG decoder instead of asking each plugin whether it reads PNG.
        QImageReader reader(stem + QString::number(size) + QStringLiteral(".png"), "png");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        if (image.isNull()) {
            return {};
        }
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

}  // namespace sqlclient
