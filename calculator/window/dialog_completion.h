#pragma once

// Keeps the completion lists of a dialog's text fields from outliving the
// dialog. A completer fills its list in only once its model has read what it
// lists (a file dialog reads its folder on another thread) and shows the list
// then, even when the dialog has been closed meanwhile: the list, a popup
// window of its own, would then sit over the main window and take the next
// click. While the dialog is hidden its fields are detached from their
// completers, which closes a list that is open and keeps one from opening;
// they are attached again when the dialog is shown.
//
// A child of the dialog it watches; the event thread.

#include <QObject>
#include <QPointer>
#include <utility>
#include <vector>

class QCompleter;
class QLineEdit;

class DialogCompletion : public QObject {
public:
    // Watches `dialog` from now on.
    static void closeWithDialog(QWidget* dialog);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit DialogCompletion(QWidget* dialog);
    void detach();
    void attach();

    QWidget* dialog_;
    std::vector<std::pair<QPointer<QLineEdit>, QPointer<QCompleter>>> detached_;
};
