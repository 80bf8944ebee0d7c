/*
 * Builds the widgets of the calculator window, its drive-letter dialog and its file dialogs on
 * demand, and lays them out in Qt grids. Asking for getContentsPane pulls in getMorvadinePane,
 * which asks for the form's controls and for getPanel1, so a single call raises the whole form.
 * getDialog1 does the same through getContentsPane1 and getPanel2. Apart from the two button
 * groups, the objects pass through component(), which keeps the finished one in an ivj member for
 * later calls. The file dialogs belong to none of the panes, so each stays unbuilt until a caller
 * asks for it.
 */
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <memory>

#include "dialog_completion.h"
#include "empty_title.h"
#include "folder_watching.h"
#include "grid_placement.h"
#include "morvadine.h"
#include "morvadine_event_handler.h"

// The window's components: each private get accessor builds its component on
// first use, names it, places its children, and returns the same object ever
// after. The connection routines and handlers are in morvadine.cpp.

namespace {

// Opening size of the drive-letter dialog in pixels. It is passed to resize(), so it sets a
// starting size and not a fixed one.
constexpr int kDialog1Width = 220;
constexpr int kDialog1Height = 160;
// Pixels added to the natural width of the Aide button, see getAideUI.
constexpr int kAideExtraWidth = 32;

// Shared by the captions that stand left of a field or result: the text ends against the cell it
// describes and is centred on its height.
const Qt::Alignment kCaption = Qt::AlignRight | Qt::AlignVCenter;

using Fill = GridCell::Fill;

}  // namespace

// The common build-once step. The member is taken by reference to a pointer so that the new object
// can be stored in it. If building throws and handleException returns, the member is still null,
// the caller receives null, and the next call tries again from the start.
template <class Component, class Configure>
Component* Morvadine::component(Component*& member, Configure&& configure) {
    // The member is still null while configure runs, so a configure step must not ask for its own
    // accessor, directly or through a child: that would start a second build inside the first.
    // Asking for other accessors is fine and is how the panes gather their children.
    if (member == nullptr) {
        try {
            // The unique_ptr owns the object during configuration, so an exception on the way
            // deletes it instead of leaking it.
            auto made = std::make_unique<Component>();
            configure(*made);
            // Ownership is given up last, once nothing more can throw. From here the object
            // depends on a Qt parent to delete it, be it one set in configure or one gained when a
            // layout adopts the widget.
            member = made.release();
        } catch (const std::exception& exception) {
            // Failures derived from std::exception stop here, which keeps them from unwinding
            // through the pane that asked for this component. Other exception types pass on to the
            // caller.
            handleException(exception);
        }
    }
    return member;
}

// The object name goes through QLatin1String and must therefore stay within Latin-1, while the
// caption is a QString and can carry accents. The lambda may capture its arguments by reference
// because component() runs it before returning.
QLabel* Morvadine::label(QLabel*& member, const char* name, const QString& caption,
                         Qt::Alignment alignment) {
    return component(member, [&](QLabel& l) {
        l.setObjectName(QLatin1String(name));
        l.setText(caption);
        l.setAlignment(alignment);
    });
}

// No validator, length limit or starting text is set here, so a reader of these fields has to
// expect any text, the empty string included.
QLineEdit* Morvadine::textField(QLineEdit*& member, const char* name) {
    return component(member, [&](QLineEdit& f) { f.setObjectName(QLatin1String(name)); });
}

// A null parent is allowed and leaves the button unowned until a layout takes it in. A button
// given the main window as parent is owned from the start, even before its pane adopts it.
QPushButton* Morvadine::pushButton(QPushButton*& member, const char* name, const QString& caption,
                                   QWidget* parent) {
    return component(member, [&](QPushButton& b) {
        b.setObjectName(QLatin1String(name));
        b.setText(caption);
        b.setParent(parent);
    });
}

// Shared set-up of the file dialogs. Each accessor has its own member, so the folder or selection
// left in one dialog does not turn up in another.
QFileDialog* Morvadine::fileDialog(QFileDialog*& member, const char* name, const QString& title,
                                   bool save) {
    return component(member, [&](QFileDialog& d) {
        // The window flags are passed along on purpose. The setParent overload without flags
        // clears the window type, and the dialog would become a plain child widget drawn inside
        // the main window.
        d.setParent(this, d.windowFlags());
        d.setObjectName(QLatin1String(name));
        d.setWindowTitle(title);
        // Makes Qt draw the dialog with its own widgets instead of handing over to the platform's
        // chooser, so the window on screen is the very object configured here.
        d.setOption(QFileDialog::DontUseNativeDialog);
        d.setWindowModality(Qt::ApplicationModal);
        // Saving accepts a name that does not exist yet, whereas loading insists on one existing
        // file. getBrowserAVS is the one accessor in this group that asks for saving.
        if (save) {
            d.setAcceptMode(QFileDialog::AcceptSave);
            d.setFileMode(QFileDialog::AnyFile);
        } else {
            d.setAcceptMode(QFileDialog::AcceptOpen);
            d.setFileMode(QFileDialog::ExistingFile);
        }
        DialogCompletion::closeWithDialog(&d);
        FolderWatching::onlyWhileShown(&d);
        EmptyTitle::keep(&d);
        // Built on first use, each dialog joins the dispatcher as it is made.
        if (ivjEventHandler != nullptr) {
            // While there is no event handler yet, the dialog is still built, but it is not
            // registered here, and later calls return the stored dialog without coming back to
            // this step.
            ivjEventHandler->listenComponent(&d);
        }
    });
}

// A frame without margins around the form. Its box layout holds a single widget, so the form fills
// the whole pane.
QWidget* Morvadine::getContentsPane() {
    return component(ivjContentsPane, [&](QWidget& pane) {
        pane.setObjectName(QStringLiteral("ContentsPane"));
        auto* layout = new QVBoxLayout(&pane);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(getMorvadinePane());
    });
}

// Lays the form out on five columns, 0 to 4, and sixteen rows, 0 to 15. The put calls are not in
// row order, so look at the row and column numbers to find a cell's neighbours before moving
// anything.
QWidget* Morvadine::getMorvadinePane() {
    return component(ivjMorvadinePane, [&](QWidget& pane) {
        pane.setObjectName(QStringLiteral("MorvadinePane"));
        // Giving the pane to the constructor installs the layout at once, so widgets added
        // afterwards become children of the pane.
        auto* grid = new QGridLayout(&pane);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        const auto put = [grid](QWidget* w, GridCell cell) { GridPlacement::place(grid, w, cell); };
        const Fill h = Fill::Horizontal;
        put(getLabel1(), {.row = 0, .column = 0});
        put(getDivx3UI(), {.row = 0, .column = 1});
        put(getDivx4UI(), {.row = 0, .column = 2});
        put(getLabel2(), {.row = 1, .column = 0});
        // A caption in rows 2 to 5 or 7 to 8 spans columns 0 and 1, which leaves column 2 for its
        // field. Here the caption covers (2,0) and (2,1), and the size field sits at (2,2).
        put(getLabel3(), {.row = 2, .column = 0, .columnSpan = 2, .fill = h});
        put(getTailleUI(), {.row = 2, .column = 2, .fill = h});
        put(getLabel4(), {.row = 3, .column = 0, .columnSpan = 2, .fill = h});
        put(getAudio1UI(), {.row = 3, .column = 2, .fill = h});
        // Rows 10 and 11 show results as caption and value pairs: columns 0 and 1 describe column
        // 2, and column 3 describes column 4.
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
        // Starting at row 13 with a span of 3, the crop panel covers rows 13, 14 and 15, and
        // columns 1 to 3. The D2V and AVS buttons stay free in column 0 and the three tool buttons
        // in column 4.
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
        // Row 6 splits the two resolution choices: this one spans columns 0 to 2 and leans right,
        // the other spans columns 3 and 4, so they meet near the middle.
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
        // Equal weights on columns 2 and 4 share the spare width evenly: 100 extra pixels give 50
        // to each, and the caption columns keep their size.
        grid->setColumnStretch(4, 1);
        // The last row takes all the spare height. The cells ending there are anchored to the top,
        // so a taller window adds blank space below them and does not pull the buttons apart.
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
        // Each call links one neighbouring pair, so 27 widgets need 26 calls, made from front to
        // back so that every link extends the chain. It has to come after the placement, because
        // Qt links only widgets that share a window. A new input needs an entry in the list as
        // well as a put call.
        for (qsizetype i = 1; i < order.size(); ++i) {
            QWidget::setTabOrder(order[i - 1], order[i]);
        }
    });
}

// Three rows of the crop settings on four columns: captions in columns 0 and 2, fields in 1 and 3,
// and the two check boxes below, each spanning a caption and field pair.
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
        // The bottom field is placed before the top one although it stands to its right. The tab
        // order in getMorvadinePane repeats this, so Tab goes from column 3 back to column 1 and
        // then down to the next row.
        put(getCropBasUI(), {.row = 0, .column = 3, .fill = h});
        put(getLabel19(), {.row = 0, .column = 2, .anchor = right});
        put(getCropHautUI(), {.row = 0, .column = 1, .fill = h});
        put(getLabel20(), {.row = 1, .column = 0});
        put(getLabel21(), {.row = 1, .column = 2});
        put(getCropGaucheUI(), {.row = 1, .column = 1, .fill = h});
        put(getCropDroiteUI(), {.row = 1, .column = 3, .fill = h});
        put(getDesentrelacer(), {.row = 2, .column = 0, .columnSpan = 2, .fill = h});
        put(getVobSubUI(), {.row = 2, .column = 2, .columnSpan = 2, .fill = h});
        // Both field columns grow at the same rate while the caption columns keep their natural
        // width.
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
    });
}

// Groups the two codec buttons. The four radio buttons of the form share one parent widget, and Qt
// would by default treat them as one exclusive set; two separate groups let a codec and a
// resolution mode be chosen independently.
QButtonGroup* Morvadine::getCheckboxGroup1() {
    if (ivjCheckboxGroup1 == nullptr) {
        // Built without component() because a button group is no widget: no layout will ever adopt
        // it, so it needs its owner in the constructor.
        ivjCheckboxGroup1 = new QButtonGroup(this);
        ivjCheckboxGroup1->setObjectName(QStringLiteral("CheckboxGroup1"));
    }
    return ivjCheckboxGroup1;
}

// The same arrangement for the two resolution modes.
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
    // Starts without text, alone at the left of row 1.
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
    // Starts empty at (11,2), the value cell beside the quality index caption.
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
    // Starts empty at (10,4), beside the ratio caption.
    return label(ivjLabel13, "Label13", QString());
}
QLabel* Morvadine::getLabel14() {
    return label(ivjLabel14, "Label14", QStringLiteral("Bitrate en kBit/s:"), kCaption);
}
QLabel* Morvadine::getLabel15() {
    return label(ivjLabel15, "Label15", QStringLiteral("Résolution LxH:"), kCaption);
}
QLabel* Morvadine::getLabel16() {
    // Starts empty at (10,2), beside the bitrate caption.
    return label(ivjLabel16, "Label16", QString());
}
QLabel* Morvadine::getLabel17() {
    // Starts empty at (11,4), beside the resolution caption.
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
    // The one widget in row 12, between the results above and the file buttons below.
    return label(ivjLabel22, "Label22", QString());
}
QLabel* Morvadine::getLabel23() {
    // Built without label() because it also has to start disabled. Label24, LargeurUI and
    // HauteurUI do the same, which agrees with DeterminerResolutionUI being the mode checked at
    // the start; a change to one of these defaults has to be carried through the others.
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
    // First half of a sentence that getLabel26 finishes on the row below, so the two captions must
    // be edited together.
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
        // The group is built here if it does not exist yet. An exclusive group lets the user move
        // the check mark to another button but not clear it.
        getCheckboxGroup1()->addButton(&b);
        // Gives the codec group a choice from the beginning, so there is no moment after start-up
        // with neither button checked.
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
        // The default mode, matching the disabled width and height controls.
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
        // Comes after the text, because the size hint is computed from it. With a hint of 60
        // pixels the minimum becomes 60 + 32 = 92.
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
    // Has no parent at first; getPanel2 puts it in its grid when the dialog is built.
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
// The drive-letter entry of the dialog. It is not part of the main form's tab order.
QLineEdit* Morvadine::getTextField1() {
    return textField(ivjTextField1, "TextField1");
}

QComboBox* Morvadine::getFormatUI() {
    return component(ivjFormatUI, [&](QComboBox& c) {
        c.setObjectName(QStringLiteral("FormatUI"));
        // The first item added to an empty list becomes the current one, so PAL is preselected.
        // The indexes are 0 for PAL, 1 for NTSC 29.97 and 2 for NTSC 23.976, and reordering the
        // items changes them.
        c.addItems(
            {QStringLiteral("PAL"), QStringLiteral("NTSC 29.97"), QStringLiteral("NTSC 23.976")});
    });
}
QComboBox* Morvadine::getRatioUI() {
    return component(ivjRatioUI, [&](QComboBox& c) {
        c.setObjectName(QStringLiteral("RatioUI"));
        // Seven ratios from widest to narrowest, with 2.35 at index 0 preselected and 1.25 at
        // index 6. The texts use a decimal point, whatever the user's locale.
        c.addItems({QStringLiteral("2.35"), QStringLiteral("1.85"), QStringLiteral("1.778"),
                    QStringLiteral("1.667"), QStringLiteral("1.36"), QStringLiteral("1.333"),
                    QStringLiteral("1.25")});
    });
}
QComboBox* Morvadine::getQualiteUI() {
    return component(ivjQualiteUI, [&](QComboBox& c) {
        c.setObjectName(QStringLiteral("QualiteUI"));
        // Rising quality, from index 0 (preselected) to index 3.
        c.addItems({QStringLiteral("Faible"), QStringLiteral("Moyenne"), QStringLiteral("Bonne"),
                    QStringLiteral("Optimale")});
    });
}

// Like getVobSubUI, starts unchecked, which is Qt's default for a check box.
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
    // Passing true selects the saving mode, so the user can type the name of a new file.
    return fileDialog(ivjBrowserAVS, "BrowserAVS",
                      QStringLiteral("Où voulez-vous enregistrer le AVS ?"), true);
}
QFileDialog* Morvadine::getBrowserVobSubFile() {
    return fileDialog(ivjBrowserVobSubFile, "BrowserVobSubFile",
                      QStringLiteral("Où se trouve le fichier source de VobSub ?"), false);
}

// Built on the first request, together with its pane, field and buttons. Later requests return the
// same dialog, so text typed into its field is still there unless a caller clears it.
QDialog* Morvadine::getDialog1() {
    return component(ivjDialog1, [&](QDialog& dialog) {
        // As in fileDialog, the flags are kept so that the dialog remains a window of its own.
        dialog.setParent(this, dialog.windowFlags());
        dialog.setObjectName(QStringLiteral("Dialog1"));
        dialog.setWindowTitle(QString());
        EmptyTitle::keep(&dialog);
        dialog.setModal(true);
        auto* layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(getContentsPane1());
        dialog.resize(kDialog1Width, kDialog1Height);
    });
}

// Stacks the two caption lines, the entry field and the button row in a single column.
QWidget* Morvadine::getContentsPane1() {
    return component(ivjContentsPane1, [&](QWidget& pane) {
        pane.setObjectName(QStringLiteral("ContentsPane1"));
        auto* grid = new QGridLayout(&pane);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(0);
        GridPlacement::place(grid, getLabel25(), {.row = 0, .column = 0});
        GridPlacement::place(grid, getLabel26(), {.row = 1, .column = 0});
        GridPlacement::place(grid, getTextField1(), {.row = 2, .column = 0});
        // Fills its cell in both directions and sets empty margins explicitly, where the cells
        // above leave theirs to GridCell's default.
        GridPlacement::place(grid, getPanel2(),
                             {.row = 3, .column = 0, .fill = Fill::Both, .margins = {}});
        grid->setColumnStretch(0, 1);
        // The button row takes the spare height, so the captions and the field stay together at
        // the top.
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
        // The two margins of 5 lie on the facing sides of the buttons. As the grid's own spacing
        // is 0, they make up the whole gap of 10 pixels.
        GridPlacement::place(grid, getButton1(), {.row = 0, .column = 0, .margins = {0, 0, 5, 0}});
        GridPlacement::place(grid, getButton2(), {.row = 0, .column = 1, .margins = {5, 0, 0, 0}});
    });
}
