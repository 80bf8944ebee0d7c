#pragma once

// The calculator's main window. It owns the one engine (Noyau) of the program
// and holds no calculation state of its own: every entry is handed to the
// engine when its control loses focus, every result is read back from it.
// Every component is built on first use by its private get accessor (in
// morvadine_components.cpp), carries its name as object name, and lives as
// long as the window; all notifications pass through the one dispatcher,
// IvjEventHandler, to the connEto routines.
//
// Lives on the toolkit's event thread. The entry point main() creates the
// window on the heap; closing the window releases it and ends the process.

#include <QWidget>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "script_saving_sequence.h"

class HelpBrowser;
class Noyau;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QDialog;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class Morvadine : public QWidget {
    Q_OBJECT

public:
    // What a handler is told; none of them reads more than where it came from.
    struct Notification {
        QObject* source = nullptr;
    };

    // The event dispatcher: receives the toolkit's notifications from every
    // registered source and runs the connection routine of the source, in the
    // order of the window's wiring. Owned by the window (a child object).
    class IvjEventHandler;

    // Ends the process with status 0 through the runtime once the window it
    // is attached to has closed; reacts to nothing else. A child of the window.
    class ExitWhenClosed;

    // Builds the complete window, hidden.
    Morvadine();
    ~Morvadine() override;

    // The application's entry: builds the window, gives it its preferred size,
    // centres it on the screen, attaches an ExitWhenClosed and shows it. The
    // arguments are ignored.
    static void main(const std::vector<std::string>& args);

    void calculerUI_ActionPerformed(const Notification& notification);
    void browserDVD2AVI_WindowClosed(const Notification& notification);
    void browserAVSTool_ComponentHidden(const Notification& notification);
    void browserVirtualdub_ComponentHidden(const Notification& notification);
    void BrowserFichierInfo_ComponentHidden(const Notification& notification);
    void browserLoad_ComponentHidden(const Notification& notification);
    void browserMPEG2DEC_ComponentHidden(const Notification& notification);
    void browserAVS_ComponentHidden(const Notification& notification);
    void browserAvisynth_ComponentHidden(const Notification& notification);
    void browserVobSub_ComponentHidden(const Notification& notification);
    void browserVobSubFile_ComponentHidden(const Notification& notification);
    void tailleUI_FocusLost(const Notification& notification);
    void audio1UI_FocusLost(const Notification& notification);
    void audio2UI_FocusLost(const Notification& notification);
    void dureeUI_FocusLost(const Notification& notification);
    void formatUI_FocusLost(const Notification& notification);
    void ratioUI_FocusLost(const Notification& notification);
    void qualiteUI_FocusLost(const Notification& notification);
    void cropHautUI_FocusLost(const Notification& notification);
    void cropBasUI_FocusLost(const Notification& notification);
    void cropGaucheUI_FocusLost(const Notification& notification);
    void cropDroiteUI_FocusLost(const Notification& notification);
    void largeurUI_FocusLost(const Notification& notification);
    void hauteurUI_FocusLost(const Notification& notification);
    void divxUI_ItemStateChanged(const Notification& notification);
    void fixerResolutionUI_ItemStateChanged(const Notification& notification);
    void determinerResolutionUI_ItemStateChanged(const Notification& notification);
    void desentrelacer_ItemStateChanged(const Notification& notification);
    void vobSubUI_ItemStateChanged(const Notification& notification);

signals:
    // Emitted once the window has been closed and handed for release.
    void windowClosed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void initialize();
    // Starts Internet Explorer on the help page, or else opens the page with
    // the desktop's browser; true when Internet Explorer started.
    bool openHelp(const HelpBrowser& help, const std::filesystem::path& program);
    // The help page in the desktop's browser, or in a window of the
    // calculator's own when the desktop has none.
    void openHelpElsewhere();
    void initConnections();
    void handleException(const std::exception& exception);
    // Runs one connection routine's work, handing any failure to
    // handleException.
    template <class Work>
    void guarded(Work&& work);
    // The engine; throws when its creation failed, so that nothing ever runs
    // on a missing engine.
    Noyau& engine();

    void connEtoC1(QCloseEvent* event);
    void connEtoC2(const Notification& n);
    void connEtoC3(const Notification& n);
    void connEtoC4(const Notification& n);
    void connEtoC5(const Notification& n);
    void connEtoC6(const Notification& n);
    void connEtoC7(const Notification& n);
    void connEtoC8(const Notification& n);
    void connEtoC9(const Notification& n);
    void connEtoC10(const Notification& n);
    void connEtoC11(const Notification& n);
    void connEtoC12(const Notification& n);
    void connEtoC13(const Notification& n);
    void connEtoC14(const Notification& n);
    void connEtoC15(const Notification& n);
    void connEtoC16(const Notification& n);
    void connEtoC17(const Notification& n);
    void connEtoC18(const Notification& n);
    void connEtoC19(const Notification& n);
    void connEtoC20(const Notification& n);
    void connEtoC21(const Notification& n);
    void connEtoC22(const Notification& n);
    void connEtoC23(const Notification& n);
    void connEtoC24(const Notification& n);
    void connEtoC25(const Notification& n);
    void connEtoC26(const Notification& n);
    void connEtoC27(const Notification& n);
    void connEtoC28(const Notification& n);
    void connEtoC29(const Notification& n);
    void connEtoC30(const Notification& n);
    void connEtoC31(const Notification& n);
    void connEtoM1(const Notification& n);
    void connEtoM2(const Notification& n);
    void connEtoM3(const Notification& n);
    void connEtoM4(const Notification& n);
    void connEtoM5(const Notification& n);
    void connEtoM6(const Notification& n);
    void connEtoM7(const Notification& n);
    void connEtoM8(const Notification& n);
    void connEtoM9(const Notification& n);

    // Shared steps of the handlers.
    void commitInteger(QLineEdit* field, void (Noyau::*setter)(int));
    void startTool(const std::string& storedPath, void (Noyau::*start)(const std::string&),
                   QFileDialog* dialog);
    void openFileDialog(QFileDialog* dialog);
    void openScriptDialog(ScriptSavingSequence::Dialog dialog);
    void continueScript(QFileDialog* dialog, ScriptSavingSequence::Dialog step);
    void showDialog1();
    void dispose();
    void fillFromEngine();
    void setFixedModeControls(bool fixed);

    QWidget* getContentsPane();
    QWidget* getMorvadinePane();
    QWidget* getPanel1();
    QButtonGroup* getCheckboxGroup1();
    QButtonGroup* getCheckboxGroup2();
    QLabel* getLabel1();
    QLabel* getLabel2();
    QLabel* getLabel3();
    QLabel* getLabel4();
    QLabel* getLabel5();
    QLabel* getLabel6();
    QLabel* getLabel7();
    QLabel* getLabel8();
    QLabel* getLabel9();
    QLabel* getLabel10();
    QLabel* getLabel11();
    QLabel* getLabel12();
    QLabel* getLabel13();
    QLabel* getLabel14();
    QLabel* getLabel15();
    QLabel* getLabel16();
    QLabel* getLabel17();
    QLabel* getLabel18();
    QLabel* getLabel19();
    QLabel* getLabel20();
    QLabel* getLabel21();
    QLabel* getLabel22();
    QLabel* getLabel23();
    QLabel* getLabel24();
    QLabel* getLabel25();
    QLabel* getLabel26();
    QRadioButton* getDivx3UI();
    QRadioButton* getDivx4UI();
    QRadioButton* getDeterminerResolutionUI();
    QRadioButton* getFixerResolutionUI();
    QPushButton* getFichierInfo();
    QPushButton* getAideUI();
    QPushButton* getCalculerUI();
    QPushButton* getD2VUI();
    QPushButton* getDVD2AVIUI();
    QPushButton* getAVSToolUI();
    QPushButton* getAVSUI();
    QPushButton* getVirtualdubUI();
    QPushButton* getButton1();
    QPushButton* getButton2();
    QLineEdit* getTailleUI();
    QLineEdit* getAudio1UI();
    QLineEdit* getAudio2UI();
    QLineEdit* getDureeUI();
    QLineEdit* getLargeurUI();
    QLineEdit* getHauteurUI();
    QLineEdit* getCropHautUI();
    QLineEdit* getCropBasUI();
    QLineEdit* getCropGaucheUI();
    QLineEdit* getCropDroiteUI();
    QLineEdit* getTextField1();
    QComboBox* getFormatUI();
    QComboBox* getRatioUI();
    QComboBox* getQualiteUI();
    QCheckBox* getDesentrelacer();
    QCheckBox* getVobSubUI();
    QFileDialog* getBrowserLoad();
    QFileDialog* getBrowserFichierInfo();
    QFileDialog* getBrowserDVD2AVI();
    QFileDialog* getBrowserAVSTool();
    QFileDialog* getBrowserVirtualdub();
    QFileDialog* getBrowserMPEG2DEC();
    QFileDialog* getBrowserAvisynth();
    QFileDialog* getBrowserVobSub();
    QFileDialog* getBrowserAVS();
    QFileDialog* getBrowserVobSubFile();
    QDialog* getDialog1();
    QWidget* getContentsPane1();
    QWidget* getPanel2();

    // Building blocks of the accessors.
    template <class Component, class Configure>
    Component* component(Component*& member, Configure&& configure);
    QLabel* label(QLabel*& member, const char* name, const QString& text,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
    QLineEdit* textField(QLineEdit*& member, const char* name);
    QPushButton* pushButton(QPushButton*& member, const char* name, const QString& text,
                            QWidget* parent);
    QFileDialog* fileDialog(QFileDialog*& member, const char* name, const QString& title,
                            bool save);

    std::unique_ptr<Noyau> noyau;
    std::unique_ptr<ScriptSavingSequence> scriptSequence;
    IvjEventHandler* ivjEventHandler = nullptr;

    QWidget* ivjContentsPane = nullptr;
    QWidget* ivjMorvadinePane = nullptr;
    QWidget* ivjPanel1 = nullptr;
    QButtonGroup* ivjCheckboxGroup1 = nullptr;
    QButtonGroup* ivjCheckboxGroup2 = nullptr;
    QLabel* ivjLabel1 = nullptr;
    QLabel* ivjLabel2 = nullptr;
    QLabel* ivjLabel3 = nullptr;
    QLabel* ivjLabel4 = nullptr;
    QLabel* ivjLabel5 = nullptr;
    QLabel* ivjLabel6 = nullptr;
    QLabel* ivjLabel7 = nullptr;
    QLabel* ivjLabel8 = nullptr;
    QLabel* ivjLabel9 = nullptr;
    QLabel* ivjLabel10 = nullptr;
    QLabel* ivjLabel11 = nullptr;
    QLabel* ivjLabel12 = nullptr;
    QLabel* ivjLabel13 = nullptr;
    QLabel* ivjLabel14 = nullptr;
    QLabel* ivjLabel15 = nullptr;
    QLabel* ivjLabel16 = nullptr;
    QLabel* ivjLabel17 = nullptr;
    QLabel* ivjLabel18 = nullptr;
    QLabel* ivjLabel19 = nullptr;
    QLabel* ivjLabel20 = nullptr;
    QLabel* ivjLabel21 = nullptr;
    QLabel* ivjLabel22 = nullptr;
    QLabel* ivjLabel23 = nullptr;
    QLabel* ivjLabel24 = nullptr;
    QLabel* ivjLabel25 = nullptr;
    QLabel* ivjLabel26 = nullptr;
    QRadioButton* ivjDivx3UI = nullptr;
    QRadioButton* ivjDivx4UI = nullptr;
    QRadioButton* ivjDeterminerResolutionUI = nullptr;
    QRadioButton* ivjFixerResolutionUI = nullptr;
    QPushButton* ivjFichierInfo = nullptr;
    QPushButton* ivjAideUI = nullptr;
    QPushButton* ivjCalculerUI = nullptr;
    QPushButton* ivjD2VUI = nullptr;
    QPushButton* ivjDVD2AVIUI = nullptr;
    QPushButton* ivjAVSToolUI = nullptr;
    QPushButton* ivjAVSUI = nullptr;
    QPushButton* ivjVirtualdubUI = nullptr;
    QPushButton* ivjButton1 = nullptr;
    QPushButton* ivjButton2 = nullptr;
    QLineEdit* ivjTailleUI = nullptr;
    QLineEdit* ivjAudio1UI = nullptr;
    QLineEdit* ivjAudio2UI = nullptr;
    QLineEdit* ivjDureeUI = nullptr;
    QLineEdit* ivjLargeurUI = nullptr;
    QLineEdit* ivjHauteurUI = nullptr;
    QLineEdit* ivjCropHautUI = nullptr;
    QLineEdit* ivjCropBasUI = nullptr;
    QLineEdit* ivjCropGaucheUI = nullptr;
    QLineEdit* ivjCropDroiteUI = nullptr;
    QLineEdit* ivjTextField1 = nullptr;
    QComboBox* ivjFormatUI = nullptr;
    QComboBox* ivjRatioUI = nullptr;
    QComboBox* ivjQualiteUI = nullptr;
    QCheckBox* ivjDesentrelacer = nullptr;
    QCheckBox* ivjVobSubUI = nullptr;
    QFileDialog* ivjBrowserLoad = nullptr;
    QFileDialog* ivjBrowserFichierInfo = nullptr;
    QFileDialog* ivjBrowserDVD2AVI = nullptr;
    QFileDialog* ivjBrowserAVSTool = nullptr;
    QFileDialog* ivjBrowserVirtualdub = nullptr;
    QFileDialog* ivjBrowserMPEG2DEC = nullptr;
    QFileDialog* ivjBrowserAvisynth = nullptr;
    QFileDialog* ivjBrowserVobSub = nullptr;
    QFileDialog* ivjBrowserAVS = nullptr;
    QFileDialog* ivjBrowserVobSubFile = nullptr;
    QDialog* ivjDialog1 = nullptr;
    QWidget* ivjContentsPane1 = nullptr;
    QWidget* ivjPanel2 = nullptr;
    bool windowNotificationsRegistered = false;
};
