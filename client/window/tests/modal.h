#pragma once

// Test helper: answers the next modal dialog the code under test opens. It
// polls from the dialog's own event loop, records what the dialog showed, then
// presses its "OK". Polling stops when the answerer goes out of scope.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

class DialogAnswerer {
public:
    DialogAnswerer() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    DialogAnswerer(const DialogAnswerer&) = delete;
    DialogAnswerer& operator=(const DialogAnswerer&) = delete;

    bool shown = false;
    QString title;
    QString text;
    QPoint position;
    QSize size;
    QWidget* parent = nullptr;

private:
    void poll() {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr) {
            return;
        }
        timer_.stop();
        shown = true;
        title = dialog->windowTitle();
        if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("text"))) {
            text = label->text();
        }
        position = dialog->pos();
        size = dialog->size();
        parent = dialog->parentWidget();
        if (auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("buttonOK"))) {
            ok->click();
        }
    }

    QTimer timer_;
};
