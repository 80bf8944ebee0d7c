/*
 * Runs the calculator's main window: it builds the controls, wires them to the dispatcher and
 * moves values between them and the engine. A notification arrives in a connEto routine, which
 * runs its handler under guarded, so that a failing handler stops without ending the program.
 * Focus-loss handlers push entries into the engine, and calculerUI_ActionPerformed computes and
 * writes the results back. File dialogs work in two halves: one routine shows the dialog and
 * returns, and another picks up the chosen path after the dialog has closed. The constructor needs
 * the dispatcher first, then the engine, then the controls.
 */
#include "morvadine.h"

#include <cxxabi.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <charconv>
#include <iostream>
#include <stdexcept>
#include <typeinfo>

#include "base/integer_text.h"
#include "calculator/engine/noyau.h"
#include "decimal_text.h"
#include "help_browser.h"
#include "help_window.h"
#include "morvadine_event_handler.h"
#include "path_check.h"
#include "vm/application.h"
#include "vm/runtime.h"
#include "window_icon_after_first_paint.h"

namespace {

// Width and height given to the window in initialize; they hold until main resizes the window to
// its size hint.
constexpr int kFrameWidth = 492;
constexpr int kFrameHeight = 513;

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

QString number(int value) {
    return QString::number(value);
}

// Selects the item whose text is `wanted`; a choice that has no such item keeps
// its selection.
void selectItem(QComboBox* choice, const QString& wanted) {
    const int index = choice->findText(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // findText gives -1 for a missing item, and setCurrentIndex(-1) would clear the selection, so
    // the index is tested first.
    if (index >= 0) {
        choice->setCurrentIndex(index);
    }
}

// Selects the format the engine holds; a format that no item has (a TV system
// such as SECAM from an information file) leaves the choice without any
// selection, so that it never shows a format the engine does not compute with.
void showFormat(QComboBox* choice, const QString& format) {
    // The -1 of a failed search is passed on deliberately: it is what empties the selection.
    choice->setCurrentIndex(choice->findText(format, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// The full path chosen in a file dialog, or nothing when it was cancelled.
std::optional<std::string> chosenPath(QFileDialog* dialog) {
    // The dialog keeps its result after it is hidden, which lets a handler that runs later tell
    // acceptance from cancelling.
    if (dialog->result() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty() || files.first().isEmpty()) {
        return std::nullopt;
    }
    return files.first().toStdString();
}

// Turns a type name from typeid into readable form, for instance "St13runtime_error" into
// "std::runtime_error". The demangler allocates its result with malloc, hence the std::free
// deleter. When it reports a non-zero status, the raw name is returned, so the caller has
// something to print either way.
std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

}  // namespace

Morvadine::Morvadine() : QWidget(nullptr) {
    // Must exist before initialize runs, because initConnections registers the controls with it.
    ivjEventHandler = new IvjEventHandler(this);
    initialize();
}

Morvadine::~Morvadine() {
    // The dispatcher goes first: tearing the children down moves focus, and no
    // notification may reach routines of a window that is being destroyed.
    delete ivjEventHandler;
    // closeEvent tests this pointer before using the dispatcher, so it must not be left pointing
    // at the deleted object.
    ivjEventHandler = nullptr;
    // The drive-letter dialog's buttons exist from the start but get a parent
    // only when the dialog is first built.
    for (QWidget* orphan : {static_cast<QWidget*>(ivjButton1), static_cast<QWidget*>(ivjButton2)}) {
        // A button that already has a parent is deleted together with that parent; deleting it
        // here as well would free it twice.
        if (orphan != nullptr && orphan->parent() == nullptr) {
            delete orphan;
        }
    }
}

void Morvadine::main(const std::vector<std::string>& /*args*/) {
    try {
        auto aMorvadine = std::make_unique<Morvadine>();
        QScreen* screen = QGuiApplication::primaryScreen();
        // The position below is computed from the screen size, so there is no going on without a
        // screen. The throw also destroys the window, which the unique_ptr still owns.
        if (screen == nullptr) {
            throw std::runtime_error("Morvadine::main: the window system reports no screen");
        }
        const QSize screenSize = screen->size();
        aMorvadine->resize(aMorvadine->sizeHint());
        QSize frameSize = aMorvadine->size();
        // The clamped size serves the centring alone; the window itself is not shrunk. It keeps
        // the position from going negative: on a 1024 by 768 screen, a window of 500 by 800 counts
        // as 500 by 768 and is placed at x = 262, y = 0 rather than y = -16.
        if (frameSize.height() > screenSize.height()) {
            frameSize.setHeight(screenSize.height());
        }
        if (frameSize.width() > screenSize.width()) {
            frameSize.setWidth(screenSize.width());
        }
        aMorvadine->move((screenSize.width() - frameSize.width()) / 2,
                         (screenSize.height() - frameSize.height()) / 2);
        // Attached before the window is shown, so that no close can come before something waits
        // for it.
        new ExitWhenClosed(aMorvadine.get());
        // Ownership is let go after this call has returned, so an exception up to here still
        // destroys the window. Afterwards the deleteLater in dispose releases it.
        aMorvadine->show();
        // From here on the window releases itself when it is closed.
        static_cast<void>(aMorvadine.release());
    } catch (const std::exception& exception) {
        std::cerr << "Exception occurred in main() of Morvadine" << std::endl;
        // typeid applied to a reference to a polymorphic class gives the type actually thrown, so
        // a std::runtime_error is printed under its own name and not as std::exception. The
        // heading above goes to the error stream and this detail to standard output; a redirection
        // of one of them captures half the report.
        std::cout << demangled(typeid(exception).name()) << ": " << exception.what()
                  << "\n\tat Morvadine::main" << std::endl;
    }
}

void Morvadine::initialize() {
    // A missing translation is reported and otherwise ignored: the window is still built.
    if (!vm::runtime::installToolkitTranslation("fr")) {
        std::cerr << "Morvadine : la traduction française de Qt (qtbase_fr) est introuvable dans \""
                  << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString()
                  << "\", les textes de Qt restent en anglais" << std::endl;
    }
    // A failure inside this block ends in handleException, which does nothing, so control reaches
    // fillFromEngine in either case.
    try {
        // The engine comes first because the script sequence is built over it. The members are
        // declared in the same order, so on destruction the sequence goes before the engine.
        noyau = std::make_unique<Noyau>();
        // The sequence decides which dialog comes next and asks for it through this callback. The
        // path chosen there returns to the sequence in continueScript. The callback captures this,
        // which holds as long as the sequence is a member of the window.
        scriptSequence = std::make_unique<ScriptSavingSequence>(
            *noyau, [this](ScriptSavingSequence::Dialog dialog) { openScriptDialog(dialog); });
        setObjectName(QStringLiteral("Morvadine"));
        QPalette colours = palette();
        // Gives the window the background colour of text fields; setAutoFillBackground below has
        // it painted.
        colours.setColor(QPalette::Window, colours.color(QPalette::Base));
        setPalette(colours);
        setAutoFillBackground(true);
        resize(kFrameWidth, kFrameHeight);
        setWindowTitle(
            QStringLiteral("Morvadine, calculatrice d'encodage DivX, par l'équipe Morvadine"));
        auto* frameLayout = new QVBoxLayout(this);
        frameLayout->setContentsMargins(0, 0, 0, 0);
        frameLayout->addWidget(getContentsPane());
        // Comes after the contents pane, and uses the accessors to reach the controls that it
        // registers.
        initConnections();
    } catch (const std::exception& exception) {
        handleException(exception);
    }
    // Stands outside the try on purpose of effect: when the engine could not be created, engine()
    // throws here, the exception leaves the constructor, and main reports it instead of showing a
    // window that cannot compute.
    fillFromEngine();
}

// Shows the engine's starting values in the entry controls. Width and height are not among them:
// calculerUI_ActionPerformed fills those after a calculation.
void Morvadine::fillFromEngine() {
    Noyau& n = engine();
    getAudio1UI()->setText(number(n.getAudio1()));
    getAudio2UI()->setText(number(n.getAudio2()));
    getTailleUI()->setText(number(n.getTaille()));
    selectItem(getFormatUI(), text(n.getFormat()));
    getDureeUI()->setText(number(n.getDuree()));
    // The item is found by its text, so the list must spell a ratio exactly as
    // DecimalText::shortest does; with any other spelling the selection would silently stay where
    // it was.
    selectItem(getRatioUI(), text(DecimalText::shortest(n.getRatio())));
    selectItem(getQualiteUI(), text(n.getQualite()));
    getCropHautUI()->setText(number(n.getCropHaut()));
    getCropBasUI()->setText(number(n.getCropBas()));
    getCropGaucheUI()->setText(number(n.getCropGauche()));
    getCropDroiteUI()->setText(number(n.getCropDroite()));
}

// Registers the controls with the dispatcher. Asking an accessor for a control builds it if
// needed, so this also completes whatever the contents pane has not built. A control added to the
// window needs a line here before its handler can run.
void Morvadine::initConnections() {
    // The ten file dialogs are registered when they are first built
    // (Morvadine::fileDialog): none is needed for the first frame.
    IvjEventHandler* h = ivjEventHandler;
    h->listenWindow();
    h->listenAction(getD2VUI());
    h->listenItem(getDivx3UI());
    h->listenItem(getDivx4UI());
    h->listenFocus(getTailleUI());
    h->listenFocus(getAudio1UI());
    h->listenFocus(getAudio2UI());
    h->listenFocus(getDureeUI());
    h->listenFocus(getFormatUI());
    h->listenFocus(getRatioUI());
    h->listenFocus(getQualiteUI());
    h->listenFocus(getCropHautUI());
    h->listenFocus(getCropBasUI());
    h->listenFocus(getCropGaucheUI());
    h->listenFocus(getCropDroiteUI());
    h->listenAction(getDVD2AVIUI());
    h->listenAction(getAVSToolUI());
    h->listenAction(getVirtualdubUI());
    h->listenAction(getCalculerUI());
    h->listenItem(getFixerResolutionUI());
    h->listenItem(getDeterminerResolutionUI());
    h->listenFocus(getLargeurUI());
    h->listenFocus(getHauteurUI());
    h->listenAction(getFichierInfo());
    h->listenItem(getDesentrelacer());
    h->listenAction(getAVSUI());
    h->listenItem(getVobSubUI());
    h->listenAction(getAideUI());
    // These two belong to the drive-letter dialog, which need not exist yet. Until it takes them
    // they have no parent, and the destructor has to delete them.
    h->listenAction(getButton1());
    h->listenAction(getButton2());
}

void Morvadine::handleException(const std::exception& /*exception*/) {
    // The calculator shows no failure: the routine that failed simply stops.
}

// Runs the work at once, so lambdas that capture by reference stay valid. A std::exception or a
// descendant ends the work at the point of the throw: later statements are skipped, while changes
// already made to controls or engine remain. Exceptions of other types pass through.
template <class Work>
void Morvadine::guarded(Work&& work) {
    try {
        work();
    } catch (const std::exception& exception) {
        handleException(exception);
    }
}

Noyau& Morvadine::engine() {
    if (!noyau) {
        throw std::logic_error("Morvadine: the calculator engine could not be created");
    }
    return *noyau;
}

// With notifications registered, the dispatcher gets the event and the base handler is bypassed;
// connEtoC1 is the routine that accepts the event and disposes of the window. The base handler
// serves a window that is not registered.
void Morvadine::closeEvent(QCloseEvent* event) {
    if (windowNotificationsRegistered && ivjEventHandler != nullptr) {
        ivjEventHandler->windowClosing(this, event);
        return;
    }
    QWidget::closeEvent(event);
}

void Morvadine::dispose() {
    hide();
    // Deletion is put off to the event loop, since this runs within the window's own close
    // handling and an immediate delete would destroy the object whose method is still executing.
    // It also means that receivers of windowClosed find the window still alive.
    deleteLater();
    emit windowClosed();
}

// Connection routines.

void Morvadine::connEtoC1(QCloseEvent* event) {
    guarded([&] {
        event->accept();
        dispose();
    });
}
void Morvadine::connEtoC2(const Notification& n) {
    guarded([&] { divxUI_ItemStateChanged(n); });
}
void Morvadine::connEtoC3(const Notification& n) {
    guarded([&] { divxUI_ItemStateChanged(n); });
}
void Morvadine::connEtoC4(const Notification& n) {
    guarded([&] { tailleUI_FocusLost(n); });
}
void Morvadine::connEtoC5(const Notification& n) {
    guarded([&] { audio1UI_FocusLost(n); });
}
void Morvadine::connEtoC6(const Notification& n) {
    guarded([&] { audio2UI_FocusLost(n); });
}
void Morvadine::connEtoC7(const Notification& n) {
    guarded([&] { dureeUI_FocusLost(n); });
}
void Morvadine::connEtoC8(const Notification& n) {
    guarded([&] { formatUI_FocusLost(n); });
}
void Morvadine::connEtoC9(const Notification& n) {
    guarded([&] { ratioUI_FocusLost(n); });
}
void Morvadine::connEtoC10(const Notification& n) {
    guarded([&] { qualiteUI_FocusLost(n); });
}
void Morvadine::connEtoC11(const Notification& n) {
    guarded([&] { cropHautUI_FocusLost(n); });
}
void Morvadine::connEtoC12(const Notification& n) {
    guarded([&] { cropBasUI_FocusLost(n); });
}
void Morvadine::connEtoC13(const Notification& n) {
    guarded([&] { cropGaucheUI_FocusLost(n); });
}
void Morvadine::connEtoC14(const Notification& n) {
    guarded([&] { cropDroiteUI_FocusLost(n); });
}
void Morvadine::connEtoC15(const Notification& /*n*/) {
    // The DVD2AVI dialog's handler takes a window notification, of which a
    // hidden dialog has none.
    guarded([&] { browserDVD2AVI_WindowClosed(Notification{}); });
}
void Morvadine::connEtoC16(const Notification& n) {
    guarded([&] { browserAVSTool_ComponentHidden(n); });
}
void Morvadine::connEtoC17(const Notification& n) {
    guarded([&] { browserVirtualdub_ComponentHidden(n); });
}
void Morvadine::connEtoC18(const Notification& n) {
    guarded([&] { calculerUI_ActionPerformed(n); });
}
void Morvadine::connEtoC19(const Notification& n) {
    guarded([&] { fixerResolutionUI_ItemStateChanged(n); });
}
void Morvadine::connEtoC20(const Notification& n) {
    guarded([&] { determinerResolutionUI_ItemStateChanged(n); });
}
void Morvadine::connEtoC21(const Notification& n) {
    guarded([&] { largeurUI_FocusLost(n); });
}
void Morvadine::connEtoC22(const Notification& n) {
    guarded([&] { hauteurUI_FocusLost(n); });
}
void Morvadine::connEtoC23(const Notification& n) {
    guarded([&] { BrowserFichierInfo_ComponentHidden(n); });
}
void Morvadine::connEtoC24(const Notification& n) {
    guarded([&] { browserLoad_ComponentHidden(n); });
}
void Morvadine::connEtoC25(const Notification& n) {
    guarded([&] { desentrelacer_ItemStateChanged(n); });
}
void Morvadine::connEtoC26(const Notification& n) {
    guarded([&] { browserMPEG2DEC_ComponentHidden(n); });
}
void Morvadine::connEtoC27(const Notification& n) {
    guarded([&] { browserAVS_ComponentHidden(n); });
}
void Morvadine::connEtoC28(const Notification& n) {
    guarded([&] { browserAvisynth_ComponentHidden(n); });
}
void Morvadine::connEtoC29(const Notification& n) {
    guarded([&] { vobSubUI_ItemStateChanged(n); });
}
void Morvadine::connEtoC30(const Notification& n) {
    guarded([&] { browserVobSub_ComponentHidden(n); });
}
void Morvadine::connEtoC31(const Notification& n) {
    guarded([&] { browserVobSubFile_ComponentHidden(n); });
}
// First half of a file choice: the dialog is shown and the routine returns. The second half, here
// browserLoad_ComponentHidden, reads the path once the dialog has closed. The other dialog
// routines follow the same split.
void Morvadine::connEtoM1(const Notification& /*n*/) {
    guarded([&] { openFileDialog(getBrowserLoad()); });
}
void Morvadine::connEtoM2(const Notification& /*n*/) {
    // The dialog is passed as an argument, so its accessor builds it even when the stored path is
    // good and the dialog stays hidden.
    guarded([&] { startTool(engine().getDVD2AVI(), &Noyau::lancerDVD2AVI, getBrowserDVD2AVI()); });
}
void Morvadine::connEtoM3(const Notification& /*n*/) {
    guarded([&] { startTool(engine().getAVSTool(), &Noyau::lancerAVSTool, getBrowserAVSTool()); });
}
void Morvadine::connEtoM4(const Notification& /*n*/) {
    guarded([&] {
        startTool(engine().getVirtualdub(), &Noyau::lancerVirtualdub, getBrowserVirtualdub());
    });
}
void Morvadine::connEtoM5(const Notification& /*n*/) {
    guarded([&] { openFileDialog(getBrowserFichierInfo()); });
}
void Morvadine::connEtoM6(const Notification& /*n*/) {
    guarded([&] {
        // Called for its check alone: without an engine there is no script sequence either, and
        // this throws before the null pointer would be used.
        engine();
        scriptSequence->start();
    });
}
void Morvadine::connEtoM7(const Notification& /*n*/) {
    guarded([&] {
        const HelpBrowser help(WinePath::fromEnvironment());
        // The value the engine holds is tried first. When it leads to no program, the drive-letter
        // dialog is shown and connEtoM8 carries on from the letter typed there.
        const auto program = help.find(engine().getIE());
        if (!program) {
            showDialog1();
            return;
        }
        openHelp(help, *program);
    });
}
void Morvadine::connEtoM8(const Notification& /*n*/) {
    guarded([&] {
        // Hidden first, so that the modal dialog does not stand in front of whatever opens next;
        // its text field can still be read afterwards.
        getDialog1()->hide();
        const std::string letter = getTextField1()->text().toStdString();
        const HelpBrowser help(WinePath::fromEnvironment());
        const auto program = help.find(letter);
        if (!program) {
            openHelpElsewhere();
            return;
        }
        // The letter is recorded after the program has really started. A letter that finds
        // nothing, or finds a program that fails to start, is not kept.
        if (openHelp(help, *program)) {
            engine().enregistrerLettre(letter);
        }
    });
}
void Morvadine::connEtoM9(const Notification& /*n*/) {
    guarded([&] { getDialog1()->hide(); });
}

// The result tells whether the given program started, not whether help appeared: false is returned
// even when openHelpElsewhere has shown the page. connEtoM8 relies on this to decide about
// recording the letter.
bool Morvadine::openHelp(const HelpBrowser& help, const std::filesystem::path& program) {
    try {
        help.open(program);
        return true;
    } catch (const std::exception&) {
        // Internet Explorer is there but does not start (no Wine, say): the
        // help still opens, in the desktop's browser.
        openHelpElsewhere();
        return false;
    }
}

// Last two steps of the fallback: the desktop's browser, then the calculator's own HelpWindow if
// that throws. A failure of the window itself goes on to the caller and ends in guarded.
void Morvadine::openHelpElsewhere() {
    try {
        HelpBrowser::openWithDesktop();
    } catch (const std::exception&) {
        // No browser on the desktop either: the calculator shows the page.
        HelpWindow::show(this, HelpBrowser::page());
    }
}

// Handlers.

void Morvadine::calculerUI_ActionPerformed(const Notification& /*notification*/) {
    // Fetched outside the try, so a missing engine leaves at once and does not pass through the
    // clearing of results.
    Noyau& n = engine();
    try {
        // Works on the values the focus-loss handlers have handed over, not on the text in the
        // fields. An entry that commitInteger refused therefore has no part in the result.
        n.calculer();
    } catch (const NoyauError&) {
        // The previous results belong to other inputs: none is shown. In the
        // determined mode the width and height are results too; in the fixed
        // mode they are the user's entries and stay.
        getLabel16()->clear();
        getLabel6()->clear();
        getLabel13()->clear();
        getLabel17()->clear();
        if (!n.isResolutionFixee()) {
            getLargeurUI()->clear();
            getHauteurUI()->clear();
        }
        // Passed on after the clearing, so that the results below are not written; guarded stops
        // it when the call came from connEtoC18.
        throw;
    }
    getLabel16()->setText(number(DecimalText::truncated(n.getBitrate())));
    getLabel6()->setText(text(DecimalText::threeDecimals(n.getIndice())));
    getLabel13()->setText(text(DecimalText::threeDecimals(n.getRatioFinal())));
    getLabel17()->setText(text(n.getResolution()));
    // In the determined mode these two fields are disabled, which prevents typing but not setText.
    getLargeurUI()->setText(number(n.getLargeur()));
    getHauteurUI()->setText(number(n.getHauteur()));
}

// Shared by the whole-number fields; the member pointer names the engine value that belongs to the
// field. Text that parseInt32 refuses changes nothing: if the engine holds 700, it goes on
// computing with 700 while the field keeps showing the refused text.
void Morvadine::commitInteger(QLineEdit* field, void (Noyau::*setter)(int)) {
    const std::optional<std::int32_t> value = base::parseInt32(field->text().toStdString());
    if (value) {
        (engine().*setter)(*value);
    }
}

void Morvadine::tailleUI_FocusLost(const Notification& /*notification*/) {
    commitInteger(getTailleUI(), &Noyau::setTaille);
}
void Morvadine::audio1UI_FocusLost(const Notification& /*notification*/) {
    commitInteger(getAudio1UI(), &Noyau::setAudio1);
}
void Morvadine::audio2UI_FocusLost(const Notification& /*notification*/) {
    commitInteger(getAudio2UI(), &Noyau::setAudio2);
}
void Morvadine::dureeUI_FocusLost(const Notification& /*notification*/) {
    commitInteger(getDureeUI(), &Noyau::setDuree);
}
void Morvadine::cropHautUI_FocusLost(const Notification& /*notification*/) {
    commitInteger(getCropHautUI(), &Noyau::setCropHaut);
}
void Morvadine::cropBasUI_FocusLost(const Notification& /*notification*/) {
    commitInteger(getCropBasUI(), &Noyau::setCropBas);
}
void Morvadine::cropGaucheUI_FocusLost(const Notification& /*notification*/) {
    commitInteger(getCropGaucheUI(), &Noyau::setCropGauche);
}
void Morvadine::cropDroiteUI_FocusLost(const Notification& /*notification*/) {
    commitInteger(getCropDroiteUI(), &Noyau::setCropDroite);
}
void Morvadine::largeurUI_FocusLost(const Notification& /*notification*/) {
    commitInteger(getLargeurUI(), &Noyau::setLargeur);
}
void Morvadine::hauteurUI_FocusLost(const Notification& /*notification*/) {
    commitInteger(getHauteurUI(), &Noyau::setHauteur);
}

void Morvadine::formatUI_FocusLost(const Notification& /*notification*/) {
    engine().setFormat(getFormatUI()->currentText().toStdString());
}

void Morvadine::ratioUI_FocusLost(const Notification& /*notification*/) {
    const std::string item = getRatioUI()->currentText().toStdString();
    float ratio = 0.0f;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), ratio);
    // Both tests are needed, because from_chars succeeds on a valid beginning. "1.85" is read to
    // its end and accepted; "1,85" yields 1 and stops at the comma, so it is refused. The decimal
    // sign is a point whatever the locale. Empty text fails by its error code. After the throw the
    // engine keeps its former ratio.
    if (error != std::errc{} || end != item.data() + item.size()) {
        throw std::invalid_argument("Morvadine: the ratio item \"" + item + "\" is not a number");
    }
    engine().setRatio(ratio);
}

void Morvadine::qualiteUI_FocusLost(const Notification& /*notification*/) {
    engine().setQualite(getQualiteUI()->currentText().toStdString());
}

// Both connEtoC2 and connEtoC3 lead here. One button is enough to read: unchecked stands for the
// other choice, whichever of the two gave the notification.
void Morvadine::divxUI_ItemStateChanged(const Notification& /*notification*/) {
    engine().setDivX3(getDivx3UI()->isChecked());
}

// Makes width and height the user's entries and puts ratio and quality out of use.
// determinerResolutionUI_ItemStateChanged is its mirror image: a control added to one must be
// added to the other with the opposite state, or it would stay enabled or disabled after a change
// of mode.
void Morvadine::fixerResolutionUI_ItemStateChanged(const Notification& /*notification*/) {
    getLabel23()->setEnabled(true);
    getLabel24()->setEnabled(true);
    getLargeurUI()->setEnabled(true);
    getHauteurUI()->setEnabled(true);
    engine().setResolutionFixee(true);
    getLabel10()->setEnabled(false);
    getLabel11()->setEnabled(false);
    getRatioUI()->setEnabled(false);
    getQualiteUI()->setEnabled(false);
}

void Morvadine::determinerResolutionUI_ItemStateChanged(const Notification& /*notification*/) {
    getLabel23()->setEnabled(false);
    getLabel24()->setEnabled(false);
    getLargeurUI()->setEnabled(false);
    getHauteurUI()->setEnabled(false);
    // This mode also matters after a failed calculation: calculerUI_ActionPerformed asks the
    // engine for it to decide whether width and height are cleared.
    engine().setResolutionFixee(false);
    getLabel10()->setEnabled(true);
    getLabel11()->setEnabled(true);
    getRatioUI()->setEnabled(true);
    getQualiteUI()->setEnabled(true);
}

void Morvadine::desentrelacer_ItemStateChanged(const Notification& /*notification*/) {
    engine().setDesentrelacer(getDesentrelacer()->isChecked());
}

void Morvadine::vobSubUI_ItemStateChanged(const Notification& /*notification*/) {
    engine().setVobSub(getVobSubUI()->isChecked());
}

void Morvadine::BrowserFichierInfo_ComponentHidden(const Notification& /*notification*/) {
    // A cancelled dialog leaves engine and controls untouched.
    const auto path = chosenPath(getBrowserFichierInfo());
    if (!path) {
        return;
    }
    Noyau& n = engine();
    try {
        n.chargerInfo(*path);
    } catch (const NoyauError&) {
        // The engine took the file's TV system before it refused the frame
        // count: the choice shows what the engine now holds.
        showFormat(getFormatUI(), text(n.getFormat()));
        throw;
    }
    // The information file names the TV system only. NTSC video runs at 29.97
    // frames a second: the choice shows that item and the engine computes with
    // it, so that "Calculer" works on what the window shows.
    if (n.getFormat() == "NTSC") {
        // Set before the read-back below, so that duration and format are both taken from the
        // engine after the change.
        n.setFormat("NTSC 29.97");
    }
    getDureeUI()->setText(number(n.getDuree()));
    showFormat(getFormatUI(), text(n.getFormat()));
}

void Morvadine::browserLoad_ComponentHidden(const Notification& /*notification*/) {
    if (const auto path = chosenPath(getBrowserLoad())) {
        engine().memoriserD2V(*path);
    }
}

// Starts the tool directly when its stored path exists and otherwise asks for the program. A
// failure of the start itself does not open the dialog: the exception goes to guarded.
void Morvadine::startTool(const std::string& storedPath, void (Noyau::*start)(const std::string&),
                          QFileDialog* dialog) {
    if (PathCheck::exists(storedPath)) {
        (engine().*start)(storedPath);
        return;
    }
    openFileDialog(dialog);
}

void Morvadine::browserDVD2AVI_WindowClosed(const Notification& /*notification*/) {
    // Hands the chosen program to the same engine routine that startTool uses, so a click that
    // found no stored program still ends in a launch. The two handlers that follow do likewise.
    if (const auto path = chosenPath(getBrowserDVD2AVI())) {
        engine().lancerDVD2AVI(*path);
    }
}

void Morvadine::browserAVSTool_ComponentHidden(const Notification& /*notification*/) {
    if (const auto path = chosenPath(getBrowserAVSTool())) {
        engine().lancerAVSTool(*path);
    }
}

void Morvadine::browserVirtualdub_ComponentHidden(const Notification& /*notification*/) {
    if (const auto path = chosenPath(getBrowserVirtualdub())) {
        engine().lancerVirtualdub(*path);
    }
}

// Gives the sequence the path for one step; the sequence may answer by asking for another dialog
// through openScriptDialog. On cancelling, chosen is not called, so no further dialog follows from
// here. The dialog and the step must belong together, since the sequence learns from the step
// alone what the path is for.
void Morvadine::continueScript(QFileDialog* dialog, ScriptSavingSequence::Dialog step) {
    if (const auto path = chosenPath(dialog)) {
        engine();
        scriptSequence->chosen(step, *path);
    }
}

void Morvadine::browserMPEG2DEC_ComponentHidden(const Notification& /*notification*/) {
    continueScript(getBrowserMPEG2DEC(), ScriptSavingSequence::Dialog::MPEG2DEC);
}
void Morvadine::browserAvisynth_ComponentHidden(const Notification& /*notification*/) {
    continueScript(getBrowserAvisynth(), ScriptSavingSequence::Dialog::Avisynth);
}
void Morvadine::browserVobSub_ComponentHidden(const Notification& /*notification*/) {
    continueScript(getBrowserVobSub(), ScriptSavingSequence::Dialog::VobSub);
}
void Morvadine::browserAVS_ComponentHidden(const Notification& /*notification*/) {
    continueScript(getBrowserAVS(), ScriptSavingSequence::Dialog::AVS);
}
void Morvadine::browserVobSubFile_ComponentHidden(const Notification& /*notification*/) {
    continueScript(getBrowserVobSubFile(), ScriptSavingSequence::Dialog::VobSubFile);
}

void Morvadine::openScriptDialog(ScriptSavingSequence::Dialog dialog) {
    using Dialog = ScriptSavingSequence::Dialog;
    // There is no default case, which lets a compiler warn about an enumerator without a branch.
    // Such a step would open nothing, and the sequence would get no path for it.
    switch (dialog) {
        case Dialog::MPEG2DEC:
            openFileDialog(getBrowserMPEG2DEC());
            return;
        case Dialog::Avisynth:
            openFileDialog(getBrowserAvisynth());
            return;
        case Dialog::VobSub:
            openFileDialog(getBrowserVobSub());
            return;
        case Dialog::AVS:
            openFileDialog(getBrowserAVS());
            return;
        case Dialog::VobSubFile:
            openFileDialog(getBrowserVobSubFile());
            return;
    }
}

void Morvadine::openFileDialog(QFileDialog* dialog) {
    // Modal for the whole application but not blocking: the dialog's handler
    // runs from its finished notification, after the dialog is hidden and
    // after the routine that opened it has returned.
    dialog->show();
}

void Morvadine::showDialog1() {
    QDialog* dialog = getDialog1();
    // Centred over the window and kept on the screen, so that the modal
    // dialog can always be reached.
    QRect area(QPoint(0, 0), dialog->size());
    area.moveCenter(frameGeometry().center());
    if (QScreen* screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        // Right and bottom are limited before left and top, so the upper left corner wins when the
        // dialog does not fit. With columns 0 to 1023 available, a dialog 300 wide whose right
        // edge would be at 1100 is moved to 1023, its left edge at 724. One 1200 wide would then
        // start at -176, and the moveLeft step brings it back to 0.
        area.moveRight(std::min(area.right(), available.right()));
        area.moveBottom(std::min(area.bottom(), available.bottom()));
        area.moveLeft(std::max(area.left(), available.left()));
        area.moveTop(std::max(area.top(), available.top()));
    }
    dialog->move(area.topLeft());
    dialog->show();
}

// The window's labels and fields show text as soon as it appears.
VM_FONTS_AT_START(Morvadine);

VM_MAIN_CLASS(Morvadine) {
    // The windows' icon, for task bars and docks: the one installed in the icon
    // theme, looked up once the window is on the screen.
    WindowIconAfterFirstPaint::set(QStringLiteral("morvadine"));
    // Returns once the window is shown or its failure has been reported. The icon request stands
    // before it, so that it is in place before the first paint it waits for.
    Morvadine::main(args);
}
