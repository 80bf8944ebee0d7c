#pragma once

// The client's modal message box: a title, one line of text and an "OK"
// button, centred over its parent. Constructing it shows it and returns only
// once "OK" has closed it; nothing else closes it (neither the close box nor
// Escape). Event thread only; a local object of whoever shows the message.

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>

class QPushButton;

class Alert : public QDialog {
public:
    Alert(QWidget* parent, const QString& title, const QString& text);

    // Handles a press of "OK": closes the dialog. True when handled.
    bool action(QObject* evt, const QString& obj);

    // Where a dialog of `dialog` size goes over a parent at `parent`: centred,
    // with the halves truncated toward zero, so a dialog larger than its parent
    // sticks out evenly on both sides.
    static QPoint centredPosition(const QRect& parent, const QSize& dialog);
    // The size with its frame of a dialog of `inner` size that the window
    // system has not framed yet: its frame is taken to be as thick as that of
    // its parent, whose inside is `parentGeometry` and outside `parentFrame`.
    static QSize framedSize(const QSize& inner, const QRect& parentGeometry,
                            const QRect& parentFrame);

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPushButton* buttonOK;
};
