// Loaded into an installed program with LD_PRELOAD by the install tests: once
// the application runs, presses the push button whose object name
// $PRESS_BUTTON holds, as a user's click does, so that a test can follow what
// the program does then. Nothing happens without that variable.

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QPushButton>
#include <QString>
#include <QTimer>

namespace {

void pressWhenShown() {
    const QString name = QString::fromLocal8Bit(qgetenv("PRESS_BUTTON"));
    if (name.isEmpty()) {
        return;
    }
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, name] {
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* button = qobject_cast<QPushButton*>(widget);
            if (button != nullptr && button->objectName() == name && button->isVisible()) {
                poll->stop();
                button->click();
                return;
            }
        }
    });
    poll->start(50);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(pressWhenShown)
