#include "morvadine.h"

#include <cxxabi.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <charconv>
#include <iostream>
#include <stdexcept>
#include <typeinfo>

#include "calculator/engine/noyau.h"
#include "decimal_text.h"
#include "grid_placement.h"
#include "help_browser.h"
#include "integer_entry.h"
#include "morvadine_event_handler.h"
#include "path_check.h"
#include "vm/application.h"

namespace {

constexpr int kFrameWidth = 492;
constexpr int kFrameHeight = 513;
constexpr int kDialog1Width = 220;
constexpr int kDialog1Height = 160;
constexpr int kAideExtraWidth = 32;

const Qt::Alignment kCaption = Qt::AlignRight | Qt::AlignVCenter;

using Fill = GridCell::Fill;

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
    if (index >= 0) {
        choice->setCurrentIndex(index);
    }
}

// The full path chosen in a file dialog, or nothing when it was cancelled.
std::optional<std::string> chosenPath(QFileDialog* dialog) {
    if (dialog->result() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty() || files.first().isEmpty()) {
        return std::nullopt;
    }
    return files.first().toStdString();
}

std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

}  // namespace

Morvadine::Morvadine() : QWidget(nullptr) {
    ivjEventHandler = new IvjEventHandler(this);
    initialize();
}

Morvadine::~Morvadine() {
    // The dispatcher goes first: tearing the children down moves focus, and no
    // notification may reach routines of a window that is being destroyed.
    delete ivjEventHandler;
    ivjEventHandler = nullptr;
    // The drive-letter dialog's buttons exist from the start but get a parent
    // only when the dialog is first built.
    for (QWidget* orphan : {static_cast<QWidget*>(ivjButton1), static_cast<QWidget*>(ivjButton2)}) {
        if (orphan != nullptr && orphan->parent() == nullptr) {
            delete orphan;
        }
    }
}

void Morvadine::main(const std::vector<std::string>& /*args*/) {
    try {
        auto aMorvadine = std::make_unique<Morvadine>();
        QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr) {
            throw std::runtime_error("Morvadine::main: the window system reports no screen");
        }
        const QSize screenSize = screen->size();
        aMorvadine->resize(aMorvadine->sizeHint());
        QSize frameSize = aMorvadine->size();
        if (frameSize.height() > screenSize.height()) {
            frameSize.setHeight(screenSize.height());
        }
        if (frameSize.width() > screenSize.width()) {
            frameSize.setWidth(screenSize.width());
        }
        aMorvadine->move((screenSize.width() - frameSize.width()) / 2,
                         (screenSize.height() - frameSize.height()) / 2);
        new ExitWhenClosed(aMorvadine.get());
        aMorvadine->show();
        // From here on the window releases itself when it is closed.
        static_cast<void>(aMorvadine.release());
    } catch (const std::exception& exception) {
        std::cerr << "Exception occurred in main() of Morvadine" << std::endl;
        std::cout << demangled(typeid(exception).name()) << ": " << exception.what()
                  << "\n\tat Morvadine::main" << std::endl;
    }
}

void Morvadine::initialize() {
    try {
        noyau = std::make_unique<Noyau>();
        scriptSequence = std::make_unique<ScriptSavingSequence>(
            *noyau, [this](ScriptSavingSequence::Dialog dialog) { openScriptDialog(dialog); });
        setObjectName(QStringLiteral("Morvadine"));
        QPalette colours = palette();
        colours.setColor(QPalette::Window, colours.color(QPalette::Base));
        setPalette(colours);
        setAutoFillBackground(true);
        resize(kFrameWidth, kFrameHeight);
        setWindowTitle(
            QStringLiteral("Morvadine, calculatrice d'encodage DivX, par l'équipe Morvadine"));
        auto* frameLayout = new QVBoxLayout(this);
        frameLayout->setContentsMargins(0, 0, 0, 0);
        frameLayout->addWidget(getContentsPane());
        initConnections();
    } catch (const std::exception& exception) {
        handleException(exception);
    }
    fillFromEngine();
}

void Morvadine::fillFromEngine() {
    Noyau& n = engine();
    getAudio1UI()->setText(number(n.getAudio1()));
    getAudio2UI()->setText(number(n.getAudio2()));
    getTailleUI()->setText(number(n.getTaille()));
    selectItem(getFormatUI(), text(n.getFormat()));
    getDureeUI()->setText(number(n.getDuree()));
    selectItem(getRatioUI(), text(DecimalText::shortest(n.getRatio())));
    selectItem(getQualiteUI(), text(n.getQualite()));
    getCropHautUI()->setText(number(n.getCropHaut()));
    getCropBasUI()->setText(number(n.getCropBas()));
    getCropGaucheUI()->setText(number(n.getCropGauche()));
    getCropDroiteUI()->setText(number(n.getCropDroite()));
}

void Morvadine::initConnections() {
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
    h->listenComponent(getBrowserDVD2AVI());
    h->listenAction(getAVSToolUI());
    h->listenAction(getVirtualdubUI());
    h->listenComponent(getBrowserAVSTool());
    h->listenComponent(getBrowserVirtualdub());
    h->listenAction(getCalculerUI());
    h->listenItem(getFixerResolutionUI());
    h->listenItem(getDeterminerResolutionUI());
    h->listenFocus(getLargeurUI());
    h->listenFocus(getHauteurUI());
    h->listenAction(getFichierInfo());
    h->listenComponent(getBrowserFichierInfo());
    h->listenComponent(getBrowserLoad());
    h->listenItem(getDesentrelacer());
    h->listenAction(getAVSUI());
    h->listenComponent(getBrowserMPEG2DEC());
    h->listenComponent(getBrowserAVS());
    h->listenComponent(getBrowserAvisynth());
    h->listenItem(getVobSubUI());
    h->listenComponent(getBrowserVobSub());
    h->listenComponent(getBrowserVobSubFile());
    h->listenAction(getAideUI());
    h->listenAction(getButton1());
    h->listenAction(getButton2());
}

void Morvadine::handleException(const std::exception& /*exception*/) {
    // The calculator shows no failure: the routine that failed simply stops.
}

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

void Morvadine::closeEvent(QCloseEvent* event) {
    if (windowNotificationsRegistered && ivjEventHandler != nullptr) {
        ivjEventHandler->windowClosing(this, event);
        return;
    }
    QWidget::closeEvent(event);
}

void Morvadine::dispose() {
    hide();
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
void Morvadine::connEtoM1(const Notification& /*n*/) {
    guarded([&] { openFileDialog(getBrowserLoad()); });
}
void Morvadine::connEtoM2(const Notification& /*n*/) {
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
        engine();
        scriptSequence->start();
    });
}
void Morvadine::connEtoM7(const Notification& /*n*/) {
    guarded([&] {
        const HelpBrowser help(WinePath::fromEnvironment());
        const auto program = help.find(engine().getIE());
        if (!program) {
            showDialog1();
            return;
        }
        help.open(*program);
    });
}
void Morvadine::connEtoM8(const Notification& /*n*/) {
    guarded([&] {
        getDialog1()->hide();
        const std::string letter = getTextField1()->text().toStdString();
        const HelpBrowser help(WinePath::fromEnvironment());
        const auto program = help.find(letter);
        if (!program) {
            return;
        }
        help.open(*program);
        engine().enregistrerLettre(letter);
    });
}
void Morvadine::connEtoM9(const Notification& /*n*/) {
    guarded([&] { getDialog1()->hide(); });
}

// Handlers.

void Morvadine::calculerUI_ActionPerformed(const Notification& /*notification*/) {
    Noyau& n = engine();
    n.calculer();
    getLabel16()->setText(number(DecimalText::truncated(n.getBitrate())));
    getLabel6()->setText(text(DecimalText::threeDecimals(n.getIndice())));
    getLabel13()->setText(text(DecimalText::threeDecimals(n.getRatioFinal())));
    getLabel17()->setText(text(n.getResolution()));
    getLargeurUI()->setText(number(n.getLargeur()));
    getHauteurUI()->setText(number(n.getHauteur()));
}

void Morvadine::commitInteger(QLineEdit* field, void (Noyau::*setter)(int)) {
    const std::optional<std::int32_t> value = IntegerEntry::parse(field->text().toStdString());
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
    if (error != std::errc{} || end != item.data() + item.size()) {
        throw std::invalid_argument("Morvadine: the ratio item \"" + item + "\" is not a number");
    }
    engine().setRatio(ratio);
}

void Morvadine::qualiteUI_FocusLost(const Notification& /*notification*/) {
    engine().setQualite(getQualiteUI()->currentText().toStdString());
}

void Morvadine::divxUI_ItemStateChanged(const Notification& /*notification*/) {
    engine().setDivX3(getDivx3UI()->isChecked());
}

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
    const auto path = chosenPath(getBrowserFichierInfo());
    if (!path) {
        return;
    }
    Noyau& n = engine();
    n.chargerInfo(*path);
    getDureeUI()->setText(number(n.getDuree()));
    selectItem(getFormatUI(), text(n.getFormat()));
}

void Morvadine::browserLoad_ComponentHidden(const Notification& /*notification*/) {
    if (const auto path = chosenPath(getBrowserLoad())) {
        engine().memoriserD2V(*path);
    }
}

void Morvadine::startTool(const std::string& storedPath, void (Noyau::*start)(const std::string&),
                          QFileDialog* dialog) {
    if (PathCheck::exists(storedPath)) {
        (engine().*start)(storedPath);
        return;
    }
    openFileDialog(dialog);
}

void Morvadine::browserDVD2AVI_WindowClosed(const Notification& /*notification*/) {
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
        area.moveRight(std::min(area.right(), available.right()));
        area.moveBottom(std::min(area.bottom(), available.bottom()));
        area.moveLeft(std::max(area.left(), available.left()));
        area.moveTop(std::max(area.top(), available.top()));
    }
    dialog->move(area.topLeft());
    dialog->show();
}

// Components.

template <class Component, class Configure>
Component* Morvadine::component(Component*& member, Configure&& configure) {
    if (member == nullptr) {
        try {
            auto made = std::make_unique<Component>();
            configure(*made);
            member = made.release();
        } catch (const std::exception& exception) {
            handleException(exception);
        }
    }
    return member;
}

QLabel* Morvadine::label(QLabel*& member, const char* name, const QString& caption,
                         Qt::Alignment alignment) {
    return component(member, [&](QLabel& l) {
        l.setObjectName(QLatin1String(name));
        l.setText(caption);
        l.setAlignment(alignment);
    });
}

QLineEdit* Morvadine::textField(QLineEdit*& member, const char* name) {
    return component(member, [&](QLineEdit& f) { f.setObjectName(QLatin1String(name)); });
}

QPushButton* Morvadine::pushButton(QPushButton*& member, const char* name, const QString& caption,
                                   QWidget* parent) {
    return component(member, [&](QPushButton& b) {
        b.setObjectName(QLatin1String(name));
        b.setText(caption);
        b.setParent(parent);
    });
}

QFileDialog* Morvadine::fileDialog(QFileDialog*& member, const char* name, const QString& title,
                                   bool save) {
    return component(member, [&](QFileDialog& d) {
        d.setParent(this, d.windowFlags());
        d.setObjectName(QLatin1String(name));
        d.setWindowTitle(title);
        d.setOption(QFileDialog::DontUseNativeDialog);
        d.setWindowModality(Qt::ApplicationModal);
        if (save) {
            d.setAcceptMode(QFileDialog::AcceptSave);
            d.setFileMode(QFileDialog::AnyFile);
        } else {
            d.setAcceptMode(QFileDialog::AcceptOpen);
            d.setFileMode(QFileDialog::ExistingFile);
        }
    });
}

QWidget* Morvadine::getContentsPane() {
    return component(ivjContentsPane, [&](QWidget& pane) {
        pane.setObjectName(QStringLiteral("ContentsPane"));
        auto* layout = new QVBoxLayout(&pane);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(getMorvadinePane());
    });
}

QWidget* Morvadine::getMorvadinePane() {
    return component(ivjMorvadinePane, [&](QWidget& pane) {
        pane.setObjectName(QStringLiteral("MorvadinePane"));
        auto* grid = new QGridLayout(&pane);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        const auto put = [grid](QWidget* w, GridCell cell) { GridPlacement::place(grid, w, cell); };
        const Fill h = Fill::Horizontal;
        put(getLabel1(), {.row = 0, .column = 0});
        put(getDivx3UI(), {.row = 0, .column = 1});
        put(getDivx4UI(), {.row = 0, .column = 2});
        put(getLabel2(), {.row = 1, .column = 0});
        put(getLabel3(), {.row = 2, .column = 0, .columnSpan = 2, .fill = h});
        put(getTailleUI(), {.row = 2, .column = 2, .fill = h});
        put(getLabel4(), {.row = 3, .column = 0, .columnSpan = 2, .fill = h});
        put(getAudio1UI(), {.row = 3, .column = 2, .fill = h});
        put(getLabel5(), {.row = 11, .column = 0, .columnSpan = 2, .fill = h});
        put(getLabel6(), {.row = 11, .column = 2, .fill = h});
        put(getLabel7(), {.row = 3, .column = 3, .fill = h});
        put(getLabel8(), {.row = 5, .column = 0, .columnSpan = 2, .fill = h});
        put(getLabel9(), {.row = 4, .column = 0, .columnSpan = 2, .fill = h});
        put(getLabel10(), {.row = 7, .column = 0, .columnSpan = 2, .fill = h});
        put(getLabel11(), {.row = 8, .column = 0, .columnSpan = 2, .fill = h});
        put(getAudio2UI(), {.row = 3, .column = 4, .fill = h});
        put(getDureeUI(), {.row = 4, .column = 2, .fill = h});
        put(getFormatUI(), {.row = 5, .column = 2, .fill = h});
        put(getRatioUI(), {.row = 7, .column = 2, .fill = h});
        put(getQualiteUI(), {.row = 8, .column = 2, .fill = h});
        put(getCalculerUI(), {.row = 9, .column = 1});
        put(getLabel12(), {.row = 10, .column = 3, .fill = h});
        put(getLabel13(), {.row = 10, .column = 4, .fill = h});
        put(getLabel14(), {.row = 10, .column = 0, .columnSpan = 2, .fill = h});
        put(getLabel15(), {.row = 11, .column = 3, .fill = h});
        put(getLabel16(), {.row = 10, .column = 2, .fill = h});
        put(getLabel17(), {.row = 11, .column = 4, .fill = h});
        put(getD2VUI(), {.row = 13, .column = 0, .fill = h});
        put(getAVSUI(), {.row = 15, .column = 0, .fill = h, .anchor = Qt::AlignTop});
        put(getPanel1(), {.row = 13,
                          .column = 1,
                          .rowSpan = 3,
                          .columnSpan = 3,
                          .fill = h,
                          .anchor = Qt::AlignTop});
        put(getDVD2AVIUI(), {.row = 13, .column = 4, .fill = h});
        put(getAVSToolUI(), {.row = 14, .column = 4, .fill = h});
        put(getVirtualdubUI(), {.row = 15, .column = 4, .fill = h, .anchor = Qt::AlignTop});
        put(getLabel22(), {.row = 12, .column = 1});
        put(getDeterminerResolutionUI(),
            {.row = 6, .column = 0, .columnSpan = 3, .anchor = Qt::AlignRight | Qt::AlignVCenter});
        put(getFixerResolutionUI(), {.row = 6, .column = 3, .columnSpan = 2});
        put(getLabel23(), {.row = 7, .column = 3, .fill = h});
        put(getLabel24(), {.row = 8, .column = 3, .fill = h});
        put(getLargeurUI(), {.row = 7, .column = 4, .fill = h});
        put(getHauteurUI(), {.row = 8, .column = 4, .fill = h});
        put(getFichierInfo(), {.row = 0, .column = 3, .columnSpan = 2});
        put(getAideUI(), {.row = 1, .column = 3, .columnSpan = 2});
        // The fields' horizontal weights fall on columns 2 and 4; the crop
        // panel's weights add nothing to column 2 and its vertical weight
        // lands on its last row.
        grid->setColumnStretch(2, 1);
        grid->setColumnStretch(4, 1);
        grid->setRowStretch(15, 1);

        // Keyboard focus follows the placement order.
        const QList<QWidget*> order = {getDivx3UI(),
                                       getDivx4UI(),
                                       getTailleUI(),
                                       getAudio1UI(),
                                       getAudio2UI(),
                                       getDureeUI(),
                                       getFormatUI(),
                                       getRatioUI(),
                                       getQualiteUI(),
                                       getCalculerUI(),
                                       getD2VUI(),
                                       getAVSUI(),
                                       getCropBasUI(),
                                       getCropHautUI(),
                                       getCropGaucheUI(),
                                       getCropDroiteUI(),
                                       getDesentrelacer(),
                                       getVobSubUI(),
                                       getDVD2AVIUI(),
                                       getAVSToolUI(),
                                       getVirtualdubUI(),
                                       getDeterminerResolutionUI(),
                                       getFixerResolutionUI(),
                                       getLargeurUI(),
                                       getHauteurUI(),
                                       getFichierInfo(),
                                       getAideUI()};
        for (qsizetype i = 1; i < order.size(); ++i) {
            QWidget::setTabOrder(order[i - 1], order[i]);
        }
    });
}

QWidget* Morvadine::getPanel1() {
    return component(ivjPanel1, [&](QWidget& panel) {
        panel.setObjectName(QStringLiteral("Panel1"));
        auto* grid = new QGridLayout(&panel);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        const auto put = [grid](QWidget* w, GridCell cell) { GridPlacement::place(grid, w, cell); };
        const Fill h = Fill::Horizontal;
        const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
        put(getLabel18(), {.row = 0, .column = 0, .anchor = right});
        put(getCropBasUI(), {.row = 0, .column = 3, .fill = h});
        put(getLabel19(), {.row = 0, .column = 2, .anchor = right});
        put(getCropHautUI(), {.row = 0, .column = 1, .fill = h});
        put(getLabel20(), {.row = 1, .column = 0});
        put(getLabel21(), {.row = 1, .column = 2});
        put(getCropGaucheUI(), {.row = 1, .column = 1, .fill = h});
        put(getCropDroiteUI(), {.row = 1, .column = 3, .fill = h});
        put(getDesentrelacer(), {.row = 2, .column = 0, .columnSpan = 2, .fill = h});
        put(getVobSubUI(), {.row = 2, .column = 2, .columnSpan = 2, .fill = h});
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
    });
}

QButtonGroup* Morvadine::getCheckboxGroup1() {
    if (ivjCheckboxGroup1 == nullptr) {
        ivjCheckboxGroup1 = new QButtonGroup(this);
        ivjCheckboxGroup1->setObjectName(QStringLiteral("CheckboxGroup1"));
    }
    return ivjCheckboxGroup1;
}

QButtonGroup* Morvadine::getCheckboxGroup2() {
    if (ivjCheckboxGroup2 == nullptr) {
        ivjCheckboxGroup2 = new QButtonGroup(this);
        ivjCheckboxGroup2->setObjectName(QStringLiteral("CheckboxGroup2"));
    }
    return ivjCheckboxGroup2;
}

QLabel* Morvadine::getLabel1() {
    return label(ivjLabel1, "Label1", QStringLiteral("Codec:"));
}
QLabel* Morvadine::getLabel2() {
    return label(ivjLabel2, "Label2", QString());
}
QLabel* Morvadine::getLabel3() {
    return label(ivjLabel3, "Label3", QStringLiteral("Taille du fichier final (en Mo):"), kCaption);
}
QLabel* Morvadine::getLabel4() {
    return label(ivjLabel4, "Label4", QStringLiteral("Bitrate de la 1ère piste audio:"), kCaption);
}
QLabel* Morvadine::getLabel5() {
    return label(ivjLabel5, "Label5", QStringLiteral("Indice de qualité :"), kCaption);
}
QLabel* Morvadine::getLabel6() {
    return label(ivjLabel6, "Label6", QString());
}
QLabel* Morvadine::getLabel7() {
    return label(ivjLabel7, "Label7", QStringLiteral("2ème piste:"), kCaption);
}
QLabel* Morvadine::getLabel8() {
    return label(ivjLabel8, "Label8", QStringLiteral("Format du film:"), kCaption);
}
QLabel* Morvadine::getLabel9() {
    return label(ivjLabel9, "Label9", QStringLiteral("Durée du film (en minutes):"), kCaption);
}
QLabel* Morvadine::getLabel10() {
    return label(ivjLabel10, "Label10", QStringLiteral("Ratio du film:"), kCaption);
}
QLabel* Morvadine::getLabel11() {
    return label(ivjLabel11, "Label11", QStringLiteral("Qualité souhaitée:"), kCaption);
}
QLabel* Morvadine::getLabel12() {
    return label(ivjLabel12, "Label12", QStringLiteral("Ratio:"), kCaption);
}
QLabel* Morvadine::getLabel13() {
    return label(ivjLabel13, "Label13", QString());
}
QLabel* Morvadine::getLabel14() {
    return label(ivjLabel14, "Label14", QStringLiteral("Bitrate en kBit/s:"), kCaption);
}
QLabel* Morvadine::getLabel15() {
    return label(ivjLabel15, "Label15", QStringLiteral("Résolution LxH:"), kCaption);
}
QLabel* Morvadine::getLabel16() {
    return label(ivjLabel16, "Label16", QString());
}
QLabel* Morvadine::getLabel17() {
    return label(ivjLabel17, "Label17", QString());
}
QLabel* Morvadine::getLabel18() {
    return label(ivjLabel18, "Label18", QStringLiteral("Crop Haut:"), kCaption);
}
QLabel* Morvadine::getLabel19() {
    return label(ivjLabel19, "Label19", QStringLiteral("Crop Bas:"), kCaption);
}
QLabel* Morvadine::getLabel20() {
    return label(ivjLabel20, "Label20", QStringLiteral("Crop Gauche:"), kCaption);
}
QLabel* Morvadine::getLabel21() {
    return label(ivjLabel21, "Label21", QStringLiteral("Crop Droite:"), kCaption);
}
QLabel* Morvadine::getLabel22() {
    return label(ivjLabel22, "Label22", QString());
}
QLabel* Morvadine::getLabel23() {
    return component(ivjLabel23, [&](QLabel& l) {
        l.setObjectName(QStringLiteral("Label23"));
        l.setText(QStringLiteral("Largeur:"));
        l.setAlignment(kCaption);
        l.setEnabled(false);
    });
}
QLabel* Morvadine::getLabel24() {
    return component(ivjLabel24, [&](QLabel& l) {
        l.setObjectName(QStringLiteral("Label24"));
        l.setText(QStringLiteral("Hauteur:"));
        l.setAlignment(kCaption);
        l.setEnabled(false);
    });
}
QLabel* Morvadine::getLabel25() {
    return label(ivjLabel25, "Label25", QStringLiteral("Entrez la lettre du lecteur"),
                 Qt::AlignCenter);
}
QLabel* Morvadine::getLabel26() {
    return label(ivjLabel26, "Label26", QStringLiteral("où est installé votre système:"),
                 Qt::AlignCenter);
}

QRadioButton* Morvadine::getDivx3UI() {
    return component(ivjDivx3UI, [&](QRadioButton& b) {
        b.setObjectName(QStringLiteral("Divx3UI"));
        b.setText(QStringLiteral("DivX 3"));
        getCheckboxGroup1()->addButton(&b);
        b.setChecked(true);
    });
}
QRadioButton* Morvadine::getDivx4UI() {
    return component(ivjDivx4UI, [&](QRadioButton& b) {
        b.setObjectName(QStringLiteral("Divx4UI"));
        b.setText(QStringLiteral("DivX 4"));
        getCheckboxGroup1()->addButton(&b);
    });
}
QRadioButton* Morvadine::getDeterminerResolutionUI() {
    return component(ivjDeterminerResolutionUI, [&](QRadioButton& b) {
        b.setObjectName(QStringLiteral("DeterminerResolutionUI"));
        b.setText(QStringLiteral("Résolution à déterminer"));
        getCheckboxGroup2()->addButton(&b);
        b.setChecked(true);
    });
}
QRadioButton* Morvadine::getFixerResolutionUI() {
    return component(ivjFixerResolutionUI, [&](QRadioButton& b) {
        b.setObjectName(QStringLiteral("FixerResolutionUI"));
        b.setText(QStringLiteral("Fixer la résolution"));
        getCheckboxGroup2()->addButton(&b);
    });
}

QPushButton* Morvadine::getFichierInfo() {
    return pushButton(ivjFichierInfo, "FichierInfo", QStringLiteral("fichier info"), this);
}
QPushButton* Morvadine::getAideUI() {
    return component(ivjAideUI, [&](QPushButton& b) {
        b.setParent(this);
        b.setObjectName(QStringLiteral("AideUI"));
        b.setText(QStringLiteral("Aide"));
        b.setMinimumWidth(b.sizeHint().width() + kAideExtraWidth);
    });
}
QPushButton* Morvadine::getCalculerUI() {
    return pushButton(ivjCalculerUI, "CalculerUI", QStringLiteral("Calculer"), this);
}
QPushButton* Morvadine::getD2VUI() {
    return pushButton(ivjD2VUI, "D2VUI", QStringLiteral("Fichier D2V"), this);
}
QPushButton* Morvadine::getDVD2AVIUI() {
    return pushButton(ivjDVD2AVIUI, "DVD2AVIUI", QStringLiteral("DVD2AVI"), this);
}
QPushButton* Morvadine::getAVSToolUI() {
    return pushButton(ivjAVSToolUI, "AVSToolUI", QStringLiteral("AVSTool"), this);
}
QPushButton* Morvadine::getAVSUI() {
    return pushButton(ivjAVSUI, "AVSUI", QStringLiteral("Enregistrer AVS"), this);
}
QPushButton* Morvadine::getVirtualdubUI() {
    return pushButton(ivjVirtualdubUI, "VirtualdubUI", QStringLiteral("Virtualdub"), this);
}
// The drive-letter dialog's buttons exist from the start, for the wiring, but
// join their dialog only when it is first built.
QPushButton* Morvadine::getButton1() {
    return pushButton(ivjButton1, "Button1", QStringLiteral("OK"), nullptr);
}
QPushButton* Morvadine::getButton2() {
    return pushButton(ivjButton2, "Button2", QStringLiteral("Annuler"), nullptr);
}

QLineEdit* Morvadine::getTailleUI() {
    return textField(ivjTailleUI, "TailleUI");
}
QLineEdit* Morvadine::getAudio1UI() {
    return textField(ivjAudio1UI, "Audio1UI");
}
QLineEdit* Morvadine::getAudio2UI() {
    return textField(ivjAudio2UI, "Audio2UI");
}
QLineEdit* Morvadine::getDureeUI() {
    return textField(ivjDureeUI, "DureeUI");
}
QLineEdit* Morvadine::getLargeurUI() {
    return component(ivjLargeurUI, [&](QLineEdit& f) {
        f.setObjectName(QStringLiteral("LargeurUI"));
        f.setEnabled(false);
    });
}
QLineEdit* Morvadine::getHauteurUI() {
    return component(ivjHauteurUI, [&](QLineEdit& f) {
        f.setObjectName(QStringLiteral("HauteurUI"));
        f.setEnabled(false);
    });
}
QLineEdit* Morvadine::getCropHautUI() {
    return textField(ivjCropHautUI, "CropHautUI");
}
QLineEdit* Morvadine::getCropBasUI() {
    return textField(ivjCropBasUI, "CropBasUI");
}
QLineEdit* Morvadine::getCropGaucheUI() {
    return textField(ivjCropGaucheUI, "CropGaucheUI");
}
QLineEdit* Morvadine::getCropDroiteUI() {
    return textField(ivjCropDroiteUI, "CropDroiteUI");
}
QLineEdit* Morvadine::getTextField1() {
    return textField(ivjTextField1, "TextField1");
}

QComboBox* Morvadine::getFormatUI() {
    return component(ivjFormatUI, [&](QComboBox& c) {
        c.setObjectName(QStringLiteral("FormatUI"));
        c.addItems(
            {QStringLiteral("PAL"), QStringLiteral("NTSC 29.97"), QStringLiteral("NTSC 23.976")});
    });
}
QComboBox* Morvadine::getRatioUI() {
    return component(ivjRatioUI, [&](QComboBox& c) {
        c.setObjectName(QStringLiteral("RatioUI"));
        c.addItems({QStringLiteral("2.35"), QStringLiteral("1.85"), QStringLiteral("1.778"),
                    QStringLiteral("1.667"), QStringLiteral("1.36"), QStringLiteral("1.333"),
                    QStringLiteral("1.25")});
    });
}
QComboBox* Morvadine::getQualiteUI() {
    return component(ivjQualiteUI, [&](QComboBox& c) {
        c.setObjectName(QStringLiteral("QualiteUI"));
        c.addItems({QStringLiteral("Faible"), QStringLiteral("Moyenne"), QStringLiteral("Bonne"),
                    QStringLiteral("Optimale")});
    });
}

QCheckBox* Morvadine::getDesentrelacer() {
    return component(ivjDesentrelacer, [&](QCheckBox& c) {
        c.setObjectName(QStringLiteral("Desentrelacer"));
        c.setText(QStringLiteral("Désentrelacer"));
    });
}
QCheckBox* Morvadine::getVobSubUI() {
    return component(ivjVobSubUI, [&](QCheckBox& c) {
        c.setObjectName(QStringLiteral("VobSubUI"));
        c.setText(QStringLiteral("VobSub"));
    });
}

QFileDialog* Morvadine::getBrowserLoad() {
    return fileDialog(ivjBrowserLoad, "BrowserLoad", QString(), false);
}
QFileDialog* Morvadine::getBrowserFichierInfo() {
    return fileDialog(ivjBrowserFichierInfo, "BrowserFichierInfo", QString(), false);
}
QFileDialog* Morvadine::getBrowserDVD2AVI() {
    return fileDialog(ivjBrowserDVD2AVI, "BrowserDVD2AVI", QString(), false);
}
QFileDialog* Morvadine::getBrowserAVSTool() {
    return fileDialog(ivjBrowserAVSTool, "BrowserAVSTool", QString(), false);
}
QFileDialog* Morvadine::getBrowserVirtualdub() {
    return fileDialog(ivjBrowserVirtualdub, "BrowserVirtualdub", QString(), false);
}
QFileDialog* Morvadine::getBrowserMPEG2DEC() {
    return fileDialog(ivjBrowserMPEG2DEC, "BrowserMPEG2DEC",
                      QStringLiteral("Où se trouve MPEG2DEC.dll ?"), false);
}
QFileDialog* Morvadine::getBrowserAvisynth() {
    return fileDialog(ivjBrowserAvisynth, "BrowserAvisynth",
                      QStringLiteral("Où se trouve Avisynth.dll ?"), false);
}
QFileDialog* Morvadine::getBrowserVobSub() {
    return fileDialog(ivjBrowserVobSub, "BrowserVobSub",
                      QStringLiteral("Où se trouve VobSub.dll ?"), false);
}
QFileDialog* Morvadine::getBrowserAVS() {
    return fileDialog(ivjBrowserAVS, "BrowserAVS",
                      QStringLiteral("Où voulez-vous enregistrer le AVS ?"), true);
}
QFileDialog* Morvadine::getBrowserVobSubFile() {
    return fileDialog(ivjBrowserVobSubFile, "BrowserVobSubFile",
                      QStringLiteral("Où se trouve le fichier source de VobSub ?"), false);
}

QDialog* Morvadine::getDialog1() {
    return component(ivjDialog1, [&](QDialog& dialog) {
        dialog.setParent(this, dialog.windowFlags());
        dialog.setObjectName(QStringLiteral("Dialog1"));
        dialog.setWindowTitle(QString());
        dialog.setModal(true);
        auto* layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(getContentsPane1());
        dialog.resize(kDialog1Width, kDialog1Height);
    });
}

QWidget* Morvadine::getContentsPane1() {
    return component(ivjContentsPane1, [&](QWidget& pane) {
        pane.setObjectName(QStringLiteral("ContentsPane1"));
        auto* grid = new QGridLayout(&pane);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        GridPlacement::place(grid, getLabel25(), {.row = 0, .column = 0});
        GridPlacement::place(grid, getLabel26(), {.row = 1, .column = 0});
        GridPlacement::place(grid, getTextField1(), {.row = 2, .column = 0});
        GridPlacement::place(grid, getPanel2(),
                             {.row = 3, .column = 0, .fill = Fill::Both, .margins = {}});
        grid->setColumnStretch(0, 1);
        grid->setRowStretch(3, 1);
    });
}

QWidget* Morvadine::getPanel2() {
    return component(ivjPanel2, [&](QWidget& panel) {
        panel.setObjectName(QStringLiteral("Panel2"));
        auto* grid = new QGridLayout(&panel);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        // Without weights the pair keeps its natural size in the middle.
        grid->setAlignment(Qt::AlignCenter);
        GridPlacement::place(grid, getButton1(), {.row = 0, .column = 0, .margins = {0, 0, 5, 0}});
        GridPlacement::place(grid, getButton2(), {.row = 0, .column = 1, .margins = {5, 0, 0, 0}});
    });
}

VM_MAIN_CLASS(Morvadine) {
    Morvadine::main(args);
}
