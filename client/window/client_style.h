#pragma once

// The client's application style: the desktop's own style, unchanged, except
// that the menu bar's extension button gets its icon from the toolkit's own
// PNG images read as PNG outright. Asked for that icon, the toolkit styles
// read the images with format detection, which loads every image-format
// plugin on the system (SVG, JPEG, GIF, ICO) before the first window is
// shown, for three small PNG images. Owned by the application once set;
// event thread only.

#include <QProxyStyle>

namespace sqlclient {

class ClientStyle : public QProxyStyle {
public:
    // On a fresh instance of the style named `key` (QStyle::name()); on the
    // desktop's style when there is no such style.
    explicit ClientStyle(const QString& key);

    // Makes the application's style a ClientStyle on the style it has, unless it is one already.
    // Before the first widget is made, so that no widget is polished twice.
    static void install();

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

    // The extension button's icon read from the toolkit's images with no
    // plugin; null when the toolkit carries no such images.
    static QIcon extensionIcon(bool rightToLeft);
};

}  // namespace sqlclient
