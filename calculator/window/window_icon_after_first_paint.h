#pragma once

// Gives the application's windows their icon from the icon theme once the
// first window has been drawn. Looking an icon up parses the index of the
// theme (hicolor's has some 650 sections: about 5 ms), and an icon found as
// an SVG then loads the toolkit's SVG engine and renders the image for the
// window system when a window is first shown: work that would otherwise
// delay the first window's appearance (5 ms; 11 ms with an SVG icon). The
// icon is set in the event loop's next turn after the first paint of a
// top-level window, which is flushed to the screen in the same turn, or a
// quarter of a second after the request if no window has been painted by
// then (a window that starts minimised).
//
// Owned by the application object until the icon is set; the event thread.

#include <QBasicTimer>
#include <QObject>
#include <QString>

class WindowIconAfterFirstPaint : public QObject {
public:
    // Sets the theme's icon `name` as the application's window icon once the
    // first top-level window has been painted. Needs the application object.
    static void set(const QString& name);

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    explicit WindowIconAfterFirstPaint(QString name);

    QString name_;
    // First the latest moment, then, once a window has been painted, the
    // event loop's next turn.
    QBasicTimer timer_;
};
