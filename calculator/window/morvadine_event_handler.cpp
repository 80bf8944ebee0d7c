/*
 * Turns Qt signals and focus events into calls of the calculator window's connEto methods. A
 * listen call subscribes one source; its notifications then reach one of the dispatch methods,
 * which compares the source's address with the window's components and passes a Notification
 * naming the source to the matching connection. A source that matches nothing is ignored, so a new
 * component needs both a listen call and a branch in the dispatcher of the same kind. A second
 * object, independent of the dispatcher, ends the process once the window reports that it has
 * closed.
 */
#include "morvadine_event_handler.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "vm/runtime.h"

Morvadine::IvjEventHandler::IvjEventHandler(Morvadine* window) : QObject(window), window_(window) {}

// Connects no signal and only sets a flag on the window; windowClosing has to be called directly.
void Morvadine::IvjEventHandler::listenWindow() {
    window_->windowNotificationsRegistered = true;
}

void Morvadine::IvjEventHandler::listenAction(QAbstractButton* source) {
    // Passing this as the context ties the connection to the handler as well as to the source:
    // once either is destroyed, the lambda no longer runs with its captured pointers.
    connect(source, &QAbstractButton::clicked, this, [this, source] { actionPerformed(source); });
}

void Morvadine::IvjEventHandler::listenItem(QAbstractButton* source) {
    // A radio button of a group reports only its own selection, not being
    // deselected by its neighbour: the mode switches act on selection alone.
    const bool selectionOnly = qobject_cast<QRadioButton*>(source) != nullptr;
    // toggled also reports changes made by code, and stays silent when a selected radio button is
    // clicked again. Going from Divx3UI to Divx4UI emits it twice; only the one with checked true
    // passes, so connEtoC3 runs and connEtoC2 does not.
    connect(source, &QAbstractButton::toggled, this, [this, source, selectionOnly](bool checked) {
        if (checked || !selectionOnly) {
            itemStateChanged(source);
        }
    });
}

void Morvadine::IvjEventHandler::listenFocus(QWidget* source) {
    source->installEventFilter(this);
}

void Morvadine::IvjEventHandler::listenComponent(QDialog* source) {
    // finished comes after the dialog has been hidden, confirmed or not.
    connect(source, &QDialog::finished, this, [this, source] { componentHidden(source); });
}

// A filter sees the event before the widget does. Returning false lets the widget go on to handle
// its own loss of focus; true would swallow the event. The reason for the loss is not examined, so
// switching to another window counts too.
bool Morvadine::IvjEventHandler::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        focusLost(watched);
    }
    return false;
}

// The tests are independent and none returns early, so every getter here is called on each press,
// even after a match.
void Morvadine::IvjEventHandler::actionPerformed(QObject* source) {
    Morvadine& w = *window_;
    const Notification n{source};
    if (source == w.getD2VUI()) {
        w.connEtoM1(n);
    }
    if (source == w.getDVD2AVIUI()) {
        w.connEtoM2(n);
    }
    if (source == w.getAVSToolUI()) {
        w.connEtoM3(n);
    }
    if (source == w.getVirtualdubUI()) {
        w.connEtoM4(n);
    }
    if (source == w.getCalculerUI()) {
        w.connEtoC18(n);
    }
    if (source == w.getFichierInfo()) {
        w.connEtoM5(n);
    }
    if (source == w.getAVSUI()) {
        w.connEtoM6(n);
    }
    if (source == w.getAideUI()) {
        w.connEtoM7(n);
    }
    if (source == w.getButton1()) {
        w.connEtoM8(n);
    }
    if (source == w.getButton2()) {
        w.connEtoM9(n);
    }
}

// The result that finished carries is dropped on the way here, so a connection method that must
// tell a confirmed dialog from a cancelled one has to ask the dialog.
void Morvadine::IvjEventHandler::componentHidden(QObject* source) {
    Morvadine& w = *window_;
    const Notification n{source};
    // Compared with the dialogs built so far: a dialog not yet built cannot
    // be the one that closed, and asking its accessor would build it.
    if (source == w.ivjBrowserDVD2AVI) {
        w.connEtoC15(n);
    }
    if (source == w.ivjBrowserAVSTool) {
        w.connEtoC16(n);
    }
    if (source == w.ivjBrowserVirtualdub) {
        w.connEtoC17(n);
    }
    if (source == w.ivjBrowserFichierInfo) {
        w.connEtoC23(n);
    }
    if (source == w.ivjBrowserLoad) {
        w.connEtoC24(n);
    }
    if (source == w.ivjBrowserMPEG2DEC) {
        w.connEtoC26(n);
    }
    if (source == w.ivjBrowserAVS) {
        w.connEtoC27(n);
    }
    if (source == w.ivjBrowserAvisynth) {
        w.connEtoC28(n);
    }
    if (source == w.ivjBrowserVobSub) {
        w.connEtoC30(n);
    }
    if (source == w.ivjBrowserVobSubFile) {
        w.connEtoC31(n);
    }
}

// Text fields and choice lists share this path: their values are taken over when the focus leaves,
// not while they are being edited.
void Morvadine::IvjEventHandler::focusLost(QObject* source) {
    Morvadine& w = *window_;
    const Notification n{source};
    if (source == w.getTailleUI()) {
        w.connEtoC4(n);
    }
    if (source == w.getAudio1UI()) {
        w.connEtoC5(n);
    }
    if (source == w.getAudio2UI()) {
        w.connEtoC6(n);
    }
    if (source == w.getDureeUI()) {
        w.connEtoC7(n);
    }
    if (source == w.getFormatUI()) {
        w.connEtoC8(n);
    }
    if (source == w.getRatioUI()) {
        w.connEtoC9(n);
    }
    if (source == w.getQualiteUI()) {
        w.connEtoC10(n);
    }
    if (source == w.getCropHautUI()) {
        w.connEtoC11(n);
    }
    if (source == w.getCropBasUI()) {
        w.connEtoC12(n);
    }
    if (source == w.getCropGaucheUI()) {
        w.connEtoC13(n);
    }
    if (source == w.getCropDroiteUI()) {
        w.connEtoC14(n);
    }
    if (source == w.getLargeurUI()) {
        w.connEtoC21(n);
    }
    if (source == w.getHauteurUI()) {
        w.connEtoC22(n);
    }
}

// The new state is not passed on. The check boxes Desentrelacer and VobSubUI arrive here when
// ticked and when unticked, so their connections have to read the state themselves.
void Morvadine::IvjEventHandler::itemStateChanged(QObject* source) {
    Morvadine& w = *window_;
    const Notification n{source};
    if (source == w.getDivx3UI()) {
        w.connEtoC2(n);
    }
    if (source == w.getDivx4UI()) {
        w.connEtoC3(n);
    }
    if (source == w.getFixerResolutionUI()) {
        w.connEtoC19(n);
    }
    if (source == w.getDeterminerResolutionUI()) {
        w.connEtoC20(n);
    }
    if (source == w.getDesentrelacer()) {
        w.connEtoC25(n);
    }
    if (source == w.getVobSubUI()) {
        w.connEtoC29(n);
    }
}

void Morvadine::IvjEventHandler::windowClosing(QObject* source, QCloseEvent* event) {
    if (source == window_) {
        window_->connEtoC1(event);
    }
}

// Only a window given such a watcher ends the process through it. The exit goes through
// vm::runtime, where a test can put its own handler in place of the real one.
Morvadine::ExitWhenClosed::ExitWhenClosed(Morvadine* window) : QObject(window) {
    connect(window, &Morvadine::windowClosed, this, [] { vm::runtime::exit(0); });
}
