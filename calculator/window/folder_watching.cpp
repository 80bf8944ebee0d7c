#include "folder_watching.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>

void FolderWatching::onlyWhileShown(QFileDialog* dialog) {
    auto* filter = new FolderWatching(dialog);
    dialog->installEventFilter(filter);
    if (!dialog->isVisible()) {
        filter->watch(false);
    }
}

FolderWatching::FolderWatching(QFileDialog* dialog) : QObject(dialog), dialog_(dialog) {}

bool FolderWatching::eventFilter(QObject* watched, QEvent* event) {
    if (watched == dialog_) {
        if (event->type() == QEvent::Hide) {
            watch(false);
        } else if (event->type() == QEvent::Show) {
            watch(true);
        }
    }
    return false;
}

void FolderWatching::watch(bool on) {
    // The dialog's own model is its only file system model.
    auto* model = dialog_->findChild<QFileSystemModel*>();
    if (model == nullptr || model->testOption(QFileSystemModel::DontWatchForChanges) == !on) {
        return;
    }
    model->setOption(QFileSystemModel::DontWatchForChanges, !on);
    if (on) {
        // Changes made while nothing watched are read now: the model reads a
        // folder again when it becomes its root after another one was.
        const QDir folder = dialog_->directory();
        QDir other = folder;
        if (!other.cdUp()) {
            other = QDir::home();
        }
        model->setRootPath(other.absolutePath());
        model->setRootPath(folder.absolutePath());
    }
}
