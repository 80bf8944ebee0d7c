#pragma once

// While one of the window's actions waits for the gateway, the window stays
// alive: the busy cursor shows, paint and timer events are delivered, and
// after kDialogDelay a small modal dialog "実行中" offers 中止. What the user
// does meanwhile anywhere but in that dialog is dropped, so a press made
// during a run never becomes a second run. The action makes one on the stack
// for as long as it runs, and calls tick() from NetWork's wait hook; event
// thread only.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>

class QDialog;
class QLabel;
class QPushButton;
class QWidget;

namespace sqlclient {

class WaitIndicator : public QObject {
public:
    // How long a wait goes on before the dialog offers 中止.
    static constexpr std::chrono::milliseconds kDialogDelay{500};

    // parent owns the dialog and is covered by the busy cursor; cancel runs
    // on each press of 中止 (or the dialog's close box).
    WaitIndicator(QWidget* parent, std::function<void()> cancel);
    ~WaitIndicator() override;
    WaitIndicator(const WaitIndicator&) = delete;
    WaitIndicator& operator=(const WaitIndicator&) = delete;

    // One step of the wait: shows the dialog once its delay has passed and
    // delivers the pending events.
    void tick();
    // Replaces the dialog's text (while a cancel is on its way, say).
    void setText(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showDialog();

    QPointer<QWidget> parent_;
    std::function<void()> cancel_;
    QElapsedTimer since_;
    QPointer<QDialog> dialog_;
    QLabel* label_ = nullptr;
    QPushButton* stop_ = nullptr;
    bool cursorSet_ = false;
};

}  // namespace sqlclient
