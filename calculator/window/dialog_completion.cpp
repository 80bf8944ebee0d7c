/*
 * Takes the completers off a dialog's text fields when the dialog hides and puts them back when it
 * shows. closeWithDialog installs the filter, and eventFilter then calls detach on Hide and attach
 * on Show. The pairs wait in detached_ between the two.
 */
#include "dialog_completion.h"

#include <QCompleter>
#include <QEvent>
#include <QLineEdit>
#include <QWidget>

void DialogCompletion::closeWithDialog(QWidget* dialog) {
    dialog->installEventFilter(new DialogCompletion(dialog));
}

DialogCompletion::DialogCompletion(QWidget* dialog) : QObject(dialog), dialog_(dialog) {}

bool DialogCompletion::eventFilter(QObject* watched, QEvent* event) {
    if (watched == dialog_) {
        if (event->type() == QEvent::Hide) {
            detach();
        } else if (event->type() == QEvent::Show) {
            attach();
        }
    }
    // False lets the dialog handle the event as usual; the filter just observes.
    return false;
}

void DialogCompletion::detach() {
    for (QLineEdit* field : dialog_->findChildren<QLineEdit*>()) {
        if (QCompleter* completer = field->completer()) {
            // A field deletes a completer it owns when it lets it go: the
            // dialog keeps it instead. Let go, it closes its list.
            if (completer->parent() == field) {
                completer->setParent(dialog_);
            }
            field->setCompleter(nullptr);
            detached_.emplace_back(field, completer);
        }
    }
}

void DialogCompletion::attach() {
    for (const auto& [field, completer] : detached_) {
        // A pointer is null when its object was deleted while the dialog was hidden, and a field
        // that was given another completer meanwhile keeps that one.
        if (field && completer && field->completer() == nullptr) {
            field->setCompleter(completer);
        }
    }
    detached_.clear();
}
