#pragma once

// Keeps a hidden file dialog from watching its folder. A file dialog's model
// watches every folder it has read and, once the dialog is closed, goes on
// reading each change to them, on a thread of its own and on the event thread
// (a whole core while a folder it has shown is being filled). While the
// dialog is hidden its model watches nothing; when it is shown again it
// watches again and reads its folder afresh, so that it lists what changed
// meanwhile.
//
// A child of the dialog it watches; the event thread.

#include <QObject>

class QFileDialog;

class FolderWatching : public QObject {
public:
    // Watches `dialog` from now on.
    static void onlyWhileShown(QFileDialog* dialog);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit FolderWatching(QFileDialog* dialog);
    void watch(bool on);

    QFileDialog* dialog_;
};
