/*
 * Drives the calculator window through its own widgets, found by object name, and checks the
 * labels, dialogs, settings file, script and started programs that result. A fixture owns one
 * window and a scratch directory. Tests first write whatever the engine must find there, then call
 * start(), then type, move the focus and click. Moving the focus matters as much as typing,
 * because a field's value reaches the engine when the field loses it. A derived fixture adds a
 * Wine prefix and a recording desktop browser for the help button. All tests share a single
 * QApplication.
 */
#include "morvadine.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>
#include <map>
#include <set>

#include "scoped_installed_data_folder.h"
#include "test_support.h"
#include "testing/scoped_environment.h"
#include "vm/runtime.h"
#include "vm/toolkit_hooks.h"

// Readable QStrings in failure messages.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Creates the application on the first call and returns the same object afterwards, since Qt
// allows one application object at a time. It is allocated with new and not deleted, so no static
// destructor tears the toolkit down at process exit.
QApplication& application() {
    // QApplication keeps references to argc and argv for as long as it lives, so all three have to
    // be static rather than locals of this call.
    static int argc = 1;
    static char name[] = "morvadine_window_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    // The runtime reaches the application object (its translations) as the launcher's toolkit
    // gives it.
    static const vm::ToolkitHooksScope* const hooks = new vm::ToolkitHooksScope(*app);
    (void)hooks;
    return *app;
}

// A window on the offscreen platform in a scratch working directory (where
// its engine keeps the settings file), driven the way a user drives it:
// typing into fields, moving the focus, clicking.
class Window : public ::testing::Test {
protected:
    // Widgets cannot be constructed before the application exists, so it is created here even
    // though the window itself waits for start().
    void SetUp() override { application(); }

    // Deleting through the QPointer is harmless when start() was not called or the window is
    // already gone, since it then yields null. The exit handler is global and may refer to a
    // test's local variables, so it is cleared before the next test runs.
    void TearDown() override {
        delete window.data();
        vm::runtime::setExitHandlerForTesting({});
    }

    // Called by each test rather than by SetUp, so that a test can put a morvadine.ini in place
    // before the window and its engine exist. Waiting for activation is needed because Qt delivers
    // focus events only inside the active window, and the commits tested here depend on those
    // events.
    void start() {
        window = new Morvadine();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    // Looks through all descendants of the window, so nested panes and dialogs are reached too. A
    // missing name is recorded with EXPECT because the fatal ASSERT macros cannot be used in a
    // function that returns a value.
    template <class T>
    T* find(const char* name) {
        T* found = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Reads either kind of widget by name. The line edit is looked up with findChild directly,
    // because find() would record a failure for each name that turns out to be a label.
    QString text(const char* name) {
        if (auto* field = window->findChild<QLineEdit*>(QLatin1String(name))) {
            return field->text();
        }
        return find<QLabel>(name)->text();
    }

    // Types into a field and leaves the focus in it.
    void type(const char* field, const QString& value) {
        QLineEdit* edit = find<QLineEdit>(field);
        edit->setFocus();
        edit->selectAll();
        // keyClicks with an empty string sends no key at all, so the selected old text would stay.
        // Pressing Delete on the selection is what empties the field.
        if (value.isEmpty()) {
            QTest::keyClick(edit, Qt::Key_Delete);
        } else {
            QTest::keyClicks(edit, value);
        }
    }

    // Types into a field and moves the focus on, which commits it.
    void enter(const char* field, const QString& value) {
        type(field, value);
        // Setting the focus does not press the button, so no help opens. Any other widget that
        // takes focus would commit the field just as well. The function ends with the focus
        // outside the field, so a following click has nothing left to commit.
        find<QPushButton>("AideUI")->setFocus();
    }

    void click(const char* button) {
        // A simulated mouse press also moves the focus to the button if its policy accepts clicks,
        // so a pending field is committed first. QAbstractButton::click() skips that step, and
        // some tests below use it for exactly that reason.
        QTest::mouseClick(find<QAbstractButton>(button), Qt::LeftButton);
    }

    // Checks visibility as well as existence, because a dialog that was closed remains a child of
    // the window and would still be found by name.
    QFileDialog* openDialog(const char* name) {
        QFileDialog* dialog = find<QFileDialog>(name);
        EXPECT_TRUE(dialog->isVisible()) << name << " is not open";
        return dialog;
    }

    static void choose(QFileDialog* dialog, const std::filesystem::path& file) {
        dialog->selectFile(QString::fromStdString(file.string()));
        // QFileDialog declares accept() protected while QDialog has it public. The call is
        // virtual, so going through the base pointer still runs the file dialog's own version,
        // with its checks and its signals.
        static_cast<QDialog*>(dialog)->accept();
    }

    // Returns the object names of the dialogs now showing, closed ones left out. An empty list
    // therefore means that no dialog is waiting for an answer, even if several have been built.
    std::vector<std::string> visibleDialogs() {
        std::vector<std::string> names;
        for (QDialog* dialog : window->findChildren<QDialog*>()) {
            if (dialog->isVisible()) {
                names.push_back(dialog->objectName().toStdString());
            }
        }
        return names;
    }

    // Compares the four result labels as displayed text, so rounding and formatting are checked
    // too. Four empty strings stand for the state without a result.
    void expectResults(const char* bitrate, const char* indice, const char* ratio,
                       const char* resolution) {
        EXPECT_EQ(text("Label16"), bitrate);
        EXPECT_EQ(text("Label6"), indice);
        EXPECT_EQ(text("Label13"), ratio);
        EXPECT_EQ(text("Label17"), resolution);
    }

    ScratchDirectory scratch;
    // A QPointer turns null by itself when the window is destroyed by someone else, which keeps
    // the delete in TearDown from happening twice.
    QPointer<Morvadine> window;
};

TEST_F(Window, StartsWithTheEngineDefaultsAndEveryComponentNamed) {
    start();
    EXPECT_EQ(window->objectName(), "Morvadine");
    EXPECT_FALSE(window->windowTitle().isEmpty());
    // No assertion is written in the loop because find() itself records a failure for a name that
    // is missing.
    for (const char* pane : {"ContentsPane", "MorvadinePane", "Panel1"}) {
        find<QWidget>(pane);
    }
    const std::pair<const char*, const char*> fields[] = {
        {"TailleUI", "645"},
        {"Audio1UI", "128"},
        {"Audio2UI", "0"},
        {"DureeUI", "0"},
        {"CropHautUI", "0"},
        {"CropBasUI", "0"},
        {"CropGaucheUI", "0"},
        {"CropDroiteUI", "0"},
        {"LargeurUI", ""},
        {"HauteurUI", ""},
        {"Label16", ""},
        {"Label6", ""},
        {"Label13", ""},
        {"Label17", ""},
        {"Label5", "Indice de qualité :"},
        {"Label4", "Bitrate de la 1ère piste audio:"}};
    for (const auto& [name, value] : fields) {
        EXPECT_EQ(text(name), QString::fromUtf8(value)) << name;
    }
    EXPECT_EQ(find<QComboBox>("FormatUI")->currentText(), "PAL");
    EXPECT_EQ(find<QComboBox>("RatioUI")->currentText(), "2.35");
    // The count is checked besides the current item, so an entry lost from or added to the list is
    // noticed even when the default stays the same.
    EXPECT_EQ(find<QComboBox>("RatioUI")->count(), 7);
    EXPECT_EQ(find<QComboBox>("QualiteUI")->currentText(), "Optimale");
    EXPECT_TRUE(find<QRadioButton>("Divx3UI")->isChecked());
    EXPECT_TRUE(find<QRadioButton>("DeterminerResolutionUI")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("Desentrelacer")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("VobSubUI")->isChecked());
    for (const char* name : {"Label23", "Label24", "LargeurUI", "HauteurUI"}) {
        EXPECT_FALSE(find<QWidget>(name)->isEnabled()) << name;
    }
    for (const char* name : {"Label10", "Label11", "RatioUI", "QualiteUI"}) {
        EXPECT_TRUE(find<QWidget>(name)->isEnabled()) << name;
    }

    // No file dialog is built before it is needed, nor the drive-letter dialog.
    for (const char* name :
         {"BrowserLoad", "BrowserFichierInfo", "BrowserDVD2AVI", "BrowserAVSTool",
          "BrowserVirtualdub", "BrowserMPEG2DEC", "BrowserAvisynth", "BrowserVobSub", "BrowserAVS",
          "BrowserVobSubFile"}) {
        // Uses findChild instead of find(), since here a null result is the expected one and
        // find() would report it as a failure.
        EXPECT_EQ(window->findChild<QFileDialog*>(QLatin1String(name)), nullptr) << name;
    }
    EXPECT_EQ(window->findChild<QDialog*>("Dialog1"), nullptr);
    EXPECT_TRUE(visibleDialogs().empty());
}

// Each file dialog is built when it is first opened, with its title and mode.
TEST_F(Window, EachFileDialogIsBuiltWhenFirstOpenedWithItsTitleAndMode) {
    const std::map<std::string, std::pair<const char*, QFileDialog::AcceptMode>> dialogs = {
        {"BrowserLoad", {"", QFileDialog::AcceptOpen}},
        {"BrowserFichierInfo", {"", QFileDialog::AcceptOpen}},
        {"BrowserDVD2AVI", {"", QFileDialog::AcceptOpen}},
        {"BrowserAVSTool", {"", QFileDialog::AcceptOpen}},
        {"BrowserVirtualdub", {"", QFileDialog::AcceptOpen}},
        {"BrowserMPEG2DEC", {"Où se trouve MPEG2DEC.dll ?", QFileDialog::AcceptOpen}},
        {"BrowserAvisynth", {"Où se trouve Avisynth.dll ?", QFileDialog::AcceptOpen}},
        {"BrowserVobSub", {"Où se trouve VobSub.dll ?", QFileDialog::AcceptOpen}},
        {"BrowserAVS", {"Où voulez-vous enregistrer le AVS ?", QFileDialog::AcceptSave}},
        {"BrowserVobSubFile",
         {"Où se trouve le fichier source de VobSub ?", QFileDialog::AcceptOpen}}};
    // Collects the names of the dialogs met so far. It serves twice: its size must match the
    // number of file dialogs built after each button, and at the end it must cover the whole
    // table.
    std::set<std::string> seen;
    // The one visible dialog, checked against the table.
    auto check = [&]() -> QFileDialog* {
        // Each step must leave exactly one dialog open. On a mismatch the lambda returns null
        // after recording the failure, and the callers then skip the step or stop the loop.
        const auto visible = visibleDialogs();
        EXPECT_EQ(visible.size(), 1u);
        if (visible.size() != 1) {
            return nullptr;
        }
        const std::string& name = visible.front();
        QFileDialog* dialog = find<QFileDialog>(name.c_str());
        const auto expected = dialogs.find(name);
        EXPECT_NE(expected, dialogs.end()) << name;
        if (dialog == nullptr || expected == dialogs.end()) {
            return nullptr;
        }
        EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(expected->second.first)) << name;
        EXPECT_EQ(dialog->acceptMode(), expected->second.second) << name;
        seen.insert(name);
        return dialog;
    };
    // One dummy file answers the library dialogs and the subtitle source alike, because this test
    // looks at the dialogs and not at the script. The save dialog gets a name of its own.
    const auto library = scratch.write("lib/library.dll", "x");
    start();
    for (const char* button : {"D2VUI", "FichierInfo", "DVD2AVIUI", "AVSToolUI", "VirtualdubUI"}) {
        click(button);
        if (QFileDialog* dialog = check()) {
            dialog->reject();
        }
        // Closing one builds none of the others.
        EXPECT_EQ(window->findChildren<QFileDialog*>().size(), seen.size()) << button;
    }
    // The script's dialogs, in the order the saving asks for them.
    click("VobSubUI");
    click("AVSUI");
    // Accepting one dialog opens the next before choose() returns, so the loop can look for it
    // straight away. The five buttons above account for five table entries and these five steps
    // for the other five, ten in all. The loop takes whichever dialog is showing; the order itself
    // is tested further down.
    for (int step = 0; step < 5; ++step) {
        QFileDialog* dialog = check();
        if (dialog == nullptr) {
            break;
        }
        choose(dialog,
               dialog->objectName() == "BrowserAVS" ? scratch.path() / "film.avs" : library);
    }
    EXPECT_EQ(seen.size(), dialogs.size());
}

TEST_F(Window, KeyboardFocusFollowsThePlacementOrder) {
    start();
    const char* order[] = {"Divx3UI",       "TailleUI",     "Audio1UI",
                           "Audio2UI",      "DureeUI",      "FormatUI",
                           "RatioUI",       "QualiteUI",    "CalculerUI",
                           "D2VUI",         "AVSUI",        "CropBasUI",
                           "CropHautUI",    "CropGaucheUI", "CropDroiteUI",
                           "Desentrelacer", "VobSubUI",     "DVD2AVIUI",
                           "AVSToolUI",     "VirtualdubUI", "DeterminerResolutionUI",
                           "FichierInfo",   "AideUI"};
    // Tab stops only at the selected button of a radio group and skips the
    // disabled width and height fields.
    find<QWidget>(order[0])->setFocus();
    // The key goes to whichever widget has the focus now, so each Tab continues from the previous
    // stop: 22 presses for the 23 names. ASSERT ends the test at the first wrong stop, since all
    // later comparisons would be shifted as well.
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget()->objectName(), order[i]) << "after " << order[i - 1];
    }
}

TEST_F(Window, ComputesTheWorkedExampleForBothCodecs) {
    start();
    // The typed duration is committed when the mouse moves the focus to the
    // button, before the button acts.
    type("DureeUI", "120");
    click("CalculerUI");
    // The figures can be checked by hand. 645 x 8192 / 7200 seconds gives 733.87, cut to 733, and
    // less 128 for the sound that is 605. The index is 605 x 1024 / (448 x 192 x 25) = 0.288, and
    // the ratio is 448 / 192 = 2.333.
    expectResults("605", "0.288", "2.333", "448 x 192");
    EXPECT_EQ(text("LargeurUI"), "448");
    EXPECT_EQ(text("HauteurUI"), "192");

    click("Divx4UI");
    click("CalculerUI");
    // The other codec changes the bitrate and with it the index, 619 x 1024 / (448 x 192 x 25) =
    // 0.295, while the size stays. Going back to the first codec afterwards must give the first
    // results again, so no state of the second may linger.
    expectResults("619", "0.295", "2.333", "448 x 192");
    click("Divx3UI");
    click("CalculerUI");
    expectResults("605", "0.288", "2.333", "448 x 192");
}

// One case of the parameterised test: line edits and combo boxes to fill in, each as a pair of
// object name and value, then the four expected label texts. Whatever a case does not list keeps
// its default. The name becomes part of the test's name, so it must be unique and consist of
// letters and digits.
struct Entries {
    const char* name;
    std::vector<std::pair<const char*, const char*>> fields;
    std::vector<std::pair<const char*, const char*>> choices;
    const char* bitrate;
    const char* indice;
    const char* ratio;
    const char* resolution;
};

class WindowEntries : public Window, public ::testing::WithParamInterface<Entries> {};

// Each field and choice reaches its own setter: a crossed wire changes the
// results.
TEST_P(WindowEntries, ReachTheComputation) {
    start();
    for (const auto& [field, value] : GetParam().fields) {
        enter(field, value);
    }
    for (const auto& [choiceName, item] : GetParam().choices) {
        QComboBox* choice = find<QComboBox>(choiceName);
        choice->setFocus();
        // Changing the index from code does not commit the choice. The commit comes when the next
        // choice, or the click on the button below, takes the focus away.
        choice->setCurrentIndex(choice->findText(item));
    }
    click("CalculerUI");
    expectResults(GetParam().bitrate, GetParam().indice, GetParam().ratio, GetParam().resolution);
}

// By the same arithmetic as the worked example, 700 x 8192 / 5400 is cut to 1061, less 128 gives
// 933. A second track of 64 takes 605 down to 541. In the last case 100 x 8192 / 10800 is cut to
// 75 before the sound is taken off, which gives -53 and not -52, and no size is found.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowEntries,
    ::testing::Values(
        Entries{"NtscFilm",
                {{"TailleUI", "700"}, {"DureeUI", "90"}},
                {{"FormatUI", "NTSC 23.976"}, {"QualiteUI", "Bonne"}, {"RatioUI", "1.85"}},
                "933",
                "0.254",
                "1.889",
                "544 x 288"},
        Entries{"SecondAudioTrack",
                {{"DureeUI", "120"}, {"Audio2UI", "64"}},
                {},
                "541",
                "0.303",
                "2.364",
                "416 x 176"},
        Entries{"FileTooSmallForTheSound",
                {{"TailleUI", "100"}, {"DureeUI", "180"}, {"Audio1UI", "128"}},
                {},
                "-53",
                "0.0",
                "0.0",
                "0 x 0"}),
    [](const ::testing::TestParamInfo<Entries>& info) { return std::string(info.param.name); });

// The duration starts at 0, for which there is no bitrate to compute, so the labels and the width
// field stay empty.
TEST_F(Window, CalculerWithoutADurationChangesNothing) {
    start();
    click("CalculerUI");
    expectResults("", "", "", "");
    EXPECT_EQ(text("LargeurUI"), "");
}

TEST_F(Window, EnterCommitsNothingLeavingTheFieldDoes) {
    start();
    type("DureeUI", "120");
    QTest::keyClick(find<QLineEdit>("DureeUI"), Qt::Key_Return);
    find<QPushButton>("CalculerUI")->click();  // a click that takes no focus
    expectResults("", "", "", "");
    // Only this change of focus commits the typed 120. The button is then triggered the same way
    // as before, so the difference in the results comes from the focus alone.
    find<QPushButton>("AideUI")->setFocus();
    find<QPushButton>("CalculerUI")->click();
    expectResults("605", "0.288", "2.333", "448 x 192");
}

TEST_F(Window, RejectedEntriesKeepTheEngineValueAndTheTypedText) {
    start();
    enter("DureeUI", "120");
    // Covers a trailing letter, no text, a leading space, a plus sign, a decimal point and a
    // number too large for 32 bits. The valid 120 is entered once, before the loop, so each round
    // also shows that the earlier rejections left it in place.
    for (const char* rejected : {"12a", "", " 90", "+90", "90.5", "99999999999"}) {
        enter("DureeUI", rejected);
        click("CalculerUI");
        expectResults("605", "0.288", "2.333", "448 x 192");
        EXPECT_EQ(text("DureeUI"), rejected);
    }
    // A negative duration is accepted: the video rate becomes negative and no
    // resolution reaches it.
    enter("DureeUI", "-5");
    click("CalculerUI");
    // 645 x 8192 / -300 seconds is -17612.8, cut towards zero to -17612, and less 128 for the
    // sound that is -17740.
    expectResults("-17740", "0.0", "0.0", "0 x 0");
}

TEST_F(Window, AChoiceReachesTheEngineWhenItLosesFocus) {
    start();
    enter("DureeUI", "120");
    QComboBox* ratio = find<QComboBox>("RatioUI");
    ratio->setFocus();
    ratio->setCurrentIndex(ratio->findText("1.85"));
    // click() leaves the focus in the combo box, so the engine still computes with 2.35. The mouse
    // click that follows moves the focus, and the same button then gives the size for 1.85.
    find<QPushButton>("CalculerUI")->click();
    expectResults("605", "0.288", "2.333", "448 x 192");
    click("CalculerUI");
    EXPECT_EQ(text("Label17"), "384 x 208");

    QComboBox* format = find<QComboBox>("FormatUI");
    format->setFocus();
    format->setCurrentIndex(format->findText("NTSC 23.976"));
    click("CalculerUI");
    EXPECT_NE(text("Label6"), "0.288");
}

TEST_F(Window, ModeSwitchesEnableOneSetOfControlsAndRateAFixedSize) {
    start();
    click("FixerResolutionUI");
    for (const char* name : {"Label23", "Label24", "LargeurUI", "HauteurUI"}) {
        EXPECT_TRUE(find<QWidget>(name)->isEnabled()) << name;
    }
    for (const char* name : {"Label10", "Label11", "RatioUI", "QualiteUI"}) {
        EXPECT_FALSE(find<QWidget>(name)->isEnabled()) << name;
    }
    enter("DureeUI", "120");
    enter("LargeurUI", "512");
    enter("HauteurUI", "224");
    click("CalculerUI");
    // With the size fixed, the bitrate stays 605 and the index is computed for the given size: 605
    // x 1024 / (512 x 224 x 25) = 0.216, with a ratio of 512 / 224 = 2.286.
    expectResults("605", "0.216", "2.286", "512 x 224");

    click("DeterminerResolutionUI");
    for (const char* name : {"Label23", "Label24", "LargeurUI", "HauteurUI"}) {
        EXPECT_FALSE(find<QWidget>(name)->isEnabled()) << name;
    }
    for (const char* name : {"Label10", "Label11", "RatioUI", "QualiteUI"}) {
        EXPECT_TRUE(find<QWidget>(name)->isEnabled()) << name;
    }
    // Switching the mode changes which controls are enabled but not their text. The 512 stays in
    // the disabled field until a computation in this mode replaces it.
    EXPECT_EQ(text("LargeurUI"), "512");
    click("CalculerUI");
    expectResults("605", "0.288", "2.333", "448 x 192");
}

TEST_F(Window, AnInformationFileRefreshesDurationAndFormat) {
    // The two files differ in line endings, in the order of their lines and in having an unrelated
    // line, so none of these may matter. 172500 frames at 25 per second are 6900 seconds, or 115
    // minutes; 215784 at 29.97 are 7200 seconds, or 120 minutes.
    const auto pal =
        scratch.write("pal.txt", "Source: film\r\nTV system: PAL\r\nFrames: 172500\r\n");
    const auto ntsc = scratch.write("ntsc.txt", "Frames: 215784\nTV system: NTSC\n");
    start();
    // A format other than PAL is selected first; otherwise the check after loading the PAL file
    // would pass even if the choice had not been refreshed.
    QComboBox* format = find<QComboBox>("FormatUI");
    format->setFocus();
    format->setCurrentIndex(format->findText("NTSC 29.97"));
    click("FichierInfo");
    choose(openDialog("BrowserFichierInfo"), pal);
    EXPECT_EQ(text("DureeUI"), "115");
    EXPECT_EQ(format->currentText(), "PAL");

    // "NTSC" is shown and committed as the choice's "NTSC 29.97", so that
    // "Calculer" computes with the file's values.
    click("FichierInfo");
    choose(openDialog("BrowserFichierInfo"), ntsc);
    EXPECT_EQ(text("DureeUI"), "120");
    EXPECT_EQ(format->currentText(), "NTSC 29.97");
    click("CalculerUI");
    EXPECT_NE(text("Label16"), "");
    EXPECT_EQ(text("Label17"), text("LargeurUI") + " x " + text("HauteurUI"));

    click("FichierInfo");
    openDialog("BrowserFichierInfo")->reject();
    EXPECT_EQ(text("DureeUI"), "120");
    EXPECT_TRUE(visibleDialogs().empty());

    // A file without a frame count fails in the engine: the duration is not
    // refreshed, not even with the one the engine still holds, while the
    // format choice shows the TV system the engine took from the file.
    const auto noFrames = scratch.write("noframes.txt", "TV system: PAL\n");
    // Text that the engine rejects makes the difference visible: had the window refreshed the
    // field from the engine, it would show 120 in place of abc.
    enter("DureeUI", "abc");
    click("FichierInfo");
    choose(openDialog("BrowserFichierInfo"), noFrames);
    EXPECT_EQ(text("DureeUI"), "abc");
    EXPECT_EQ(format->currentText(), "PAL");
}

TEST_F(Window, ARefusedComputationEmptiesTheResults) {
    start();
    type("DureeUI", "120");
    click("CalculerUI");
    expectResults("605", "0.288", "2.333", "448 x 192");
    // A duration of 0, then a format without a frame rate from an
    // information file: each refusal leaves no result of other inputs.
    type("DureeUI", "0");
    click("CalculerUI");
    expectResults("", "", "", "");

    type("DureeUI", "120");
    click("CalculerUI");
    expectResults("605", "0.288", "2.333", "448 x 192");
    const auto secam = scratch.write("secam.txt", "TV system: SECAM\nFrames: 172500\n");
    click("FichierInfo");
    choose(openDialog("BrowserFichierInfo"), secam);
    click("CalculerUI");
    expectResults("", "", "", "");
    // In the determined mode the width and height are results as well.
    EXPECT_EQ(text("LargeurUI"), "");
    EXPECT_EQ(text("HauteurUI"), "");
}

TEST_F(Window, ARefusedComputationKeepsTheFixedSizeTyped) {
    start();
    click("FixerResolutionUI");
    enter("LargeurUI", "512");
    enter("HauteurUI", "288");
    // No duration has been entered, so the computation is refused. In this mode the width and
    // height are input and not results, which is why they survive while the labels stay empty.
    click("CalculerUI");
    expectResults("", "", "", "");
    EXPECT_EQ(text("LargeurUI"), "512");
    EXPECT_EQ(text("HauteurUI"), "288");
}

// The format choice shows what the engine computes with: a TV system that no
// item has, with or without a usable frame count, leaves it without any
// selection, and choosing a format afterwards computes again.
TEST_F(Window, AnUnknownTvSystemLeavesTheFormatChoiceEmpty) {
    start();
    QComboBox* format = find<QComboBox>("FormatUI");
    // The first file names a system that no item has; the second differs from PAL only in case,
    // which is not accepted as a match, and lacks a frame count. A valid format is selected and
    // committed at the start of each round, so the empty selection cannot be left over from the
    // round before.
    for (const char* file : {"TV system: SECAM\nFrames: 172500\n", "TV system: pal\n"}) {
        format->setFocus();
        format->setCurrentIndex(format->findText("NTSC 29.97"));
        find<QPushButton>("AideUI")->setFocus();
        click("FichierInfo");
        choose(openDialog("BrowserFichierInfo"), scratch.write("info.txt", file));
        EXPECT_EQ(format->currentIndex(), -1) << file;
        EXPECT_EQ(format->currentText(), "") << file;
    }
    enter("DureeUI", "120");
    format->setFocus();
    format->setCurrentIndex(format->findText("PAL"));
    click("CalculerUI");
    expectResults("605", "0.288", "2.333", "448 x 192");
}

// A closed file dialog reads no change to its folder; shown again, it lists
// what changed meanwhile and follows the folder while it is open.
TEST_F(Window, AClosedFileDialogLeavesItsFolderAlone) {
    const auto folder = scratch.path() / "films";
    std::filesystem::create_directories(folder);
    scratch.write("films/a.txt", "a");
    start();
    QFileDialog* dialog = nullptr;
    // Whether the dialog's list of the folder has `name`.
    auto listed = [&](const char* name) {
        // Asks the dialog's own file system model, which holds what the dialog has read, instead
        // of the disk. The model fills in the background, so a check for a file that should appear
        // has to be repeated until it does.
        auto* model = dialog->findChild<QFileSystemModel*>();
        const QModelIndex parent = model->index(QString::fromStdString(folder.string()));
        for (int row = 0; row < model->rowCount(parent); ++row) {
            if (model->fileName(model->index(row, 0, parent)) == QLatin1String(name)) {
                return true;
            }
        }
        return false;
    };
    click("FichierInfo");
    dialog = openDialog("BrowserFichierInfo");
    dialog->setDirectory(QString::fromStdString(folder.string()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return listed("a.txt"); }));
    dialog->reject();

    scratch.write("films/while-closed.txt", "b");
    // A change that is wrongly followed would arrive with a delay. The pause gives it time to show
    // up, since checking at once would pass in either case.
    QTest::qWait(500);
    EXPECT_FALSE(listed("while-closed.txt"));

    click("FichierInfo");
    // The same dialog object must come back: the lambda reads its model through this pointer, and
    // a newly built dialog would list the folder correctly without showing that the old one
    // catches up.
    ASSERT_EQ(openDialog("BrowserFichierInfo"), dialog);
    EXPECT_TRUE(QTest::qWaitFor([&] { return listed("while-closed.txt"); }));
    scratch.write("films/while-open.txt", "c");
    EXPECT_TRUE(QTest::qWaitFor([&] { return listed("while-open.txt"); }));
    dialog->reject();
}

TEST_F(Window, QtsOwnTextsAreFrench) {
    start();
    click("FichierInfo");
    QFileDialog* dialog = openDialog("BrowserFichierInfo");
    auto* lookIn = dialog->findChild<QLabel*>(QStringLiteral("lookInLabel"));
    ASSERT_NE(lookIn, nullptr);
    EXPECT_EQ(lookIn->text(), "Voir dans :");
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    std::vector<QString> labels;
    for (QAbstractButton* button : buttons->buttons()) {
        // Button texts carry an ampersand that marks the keyboard shortcut. It is removed so that
        // the comparison does not depend on which letter is marked.
        labels.push_back(button->text().remove('&'));
    }
    EXPECT_EQ(labels, (std::vector<QString>{"Ouvrir", "Annuler"}));
    dialog->reject();
    // The overwrite question of a save dialog.
    EXPECT_TRUE(
        QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?")
            .contains("existe déjà"));
}

// A path typed into a file dialog and confirmed at once: the completion list,
// which fills in only once the folder has been read, must not open over the
// main window after the dialog has closed, where it would take the next click.
TEST_F(Window, AFileDialogsCompletionListClosesWithIt) {
    const auto chosen = scratch.write("films/source/film.txt", "TV system: PAL\nFrames: 900\n");
    scratch.write("films/source/fiche.txt", "x");
    // Keys go where the window system sends them: to an open popup first.
    const auto keys = [](const QString& typed, Qt::Key key) {
        QWidget* target = QApplication::activePopupWidget();
        if (target == nullptr) {
            target = QApplication::focusWidget();
        }
        if (typed.isEmpty()) {
            QTest::keyClick(target, key);
        } else {
            QTest::keyClicks(target, typed);
        }
    };
    start();
    // The two rounds cover both timings: Return before the list has filled in, when it could still
    // open late, and Return while the list is open and receives the keys itself.
    for (const bool waitForTheList : {false, true}) {
        SCOPED_TRACE(waitForTheList ? "Enter once the list shows" : "Enter at once");
        click("FichierInfo");
        QFileDialog* dialog = openDialog("BrowserFichierInfo");
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        QCompleter* completer = name->completer();
        ASSERT_NE(completer, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == dialog; }));
        name->setFocus();
        name->clear();
        // The prefix fits both film.txt and fiche.txt, so the list has entries to offer. The rest
        // of the name, typed afterwards, leaves only film.txt.
        keys(QString::fromStdString((scratch.path() / "films/source/fi").string()),
             Qt::Key_unknown);
        if (waitForTheList) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return completer->popup()->isVisible(); }, 5000));
        }
        keys("lm.txt", Qt::Key_unknown);
        keys({}, Qt::Key_Return);
        EXPECT_FALSE(dialog->isVisible());
        // Long enough for the folder to be read and the list to fill in.
        QTest::qWait(500);
        EXPECT_FALSE(completer->popup()->isVisible());
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        // 900 frames at 25 per second last 36 seconds, shown as 1 minute. The value proves that
        // the typed file was really loaded and the dialog not merely closed.
        EXPECT_EQ(text("DureeUI"), "1");

        // The next click, sent to the window as the window system sends it,
        // reaches the button.
        // The offscreen platform gives the focus back to no window by itself.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        enter("DureeUI", "120");
        QPushButton* calculer = find<QPushButton>("CalculerUI");
        // The click goes to the native window at the button's position, not to the button itself.
        // An open popup could therefore intercept it, which a click addressed to the widget would
        // not reveal.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          calculer->mapTo(window.data(), calculer->rect().center()));
        EXPECT_EQ(text("Label16"), "605");
    }
}

TEST_F(Window, AToolWithAnExistingStoredPathStartsAtOnce) {
    const auto record = scratch.path() / "dvd2avi-started";
    const auto program = scratch.writeRecorder("tools/DVD2AVI", record);
    // The settings file has to exist before start(), so that the path is already known when the
    // button is pressed and no dialog is needed.
    scratch.write("morvadine.ini", "DVD2AVI=" + program.string() + "\n");
    start();
    click("DVD2AVIUI");
    EXPECT_TRUE(visibleDialogs().empty());
    EXPECT_TRUE(waitForFile(record).has_value());
}

TEST_F(Window, AToolWithoutAStoredPathAsksForIt) {
    const auto record = scratch.path() / "virtualdub-started";
    const auto program = scratch.writeRecorder("tools/VirtualDub", record);
    start();
    click("VirtualdubUI");
    openDialog("BrowserVirtualdub")->reject();
    // The relative name refers to the scratch working directory. The file must not exist at all
    // here, so neither starting the window nor the cancelled dialog may write it.
    EXPECT_FALSE(std::filesystem::exists("morvadine.ini")) << "a cancelled dialog stored a path";

    click("VirtualdubUI");
    choose(openDialog("BrowserVirtualdub"), program);
    EXPECT_TRUE(waitForFile(record).has_value());
    const auto settings = readFile("morvadine.ini");
    ASSERT_TRUE(settings.has_value());
    EXPECT_NE(settings->find("VIRTUALDUB=" + program.string()), std::string::npos) << *settings;
}

TEST_F(Window, SavingTheScriptAsksOnlyForWhatIsMissingInOrder) {
    const auto mpeg = scratch.write("lib/MPEG2DEC.dll", "x");
    const auto avisynth = scratch.write("lib/Avisynth.dll", "x");
    start();
    enter("DureeUI", "120");
    click("CalculerUI");
    click("AVSUI");
    // Each accepted dialog opens the next one before choose() returns. The sequence of openDialog
    // calls therefore tests the order: a dialog out of turn would not be visible when it is asked
    // for.
    choose(openDialog("BrowserMPEG2DEC"), mpeg);
    choose(openDialog("BrowserAvisynth"), avisynth);
    const auto script = scratch.path() / "film.avs";
    choose(openDialog("BrowserAVS"), script);
    EXPECT_TRUE(visibleDialogs().empty());
    const auto written = readFile(script);
    ASSERT_TRUE(written.has_value());
    EXPECT_NE(written->find("BicubicResize(448,192)"), std::string::npos) << *written;

    // Both libraries are remembered: the next run asks for the name only.
    click("AVSUI");
    // Comparing the whole list shows that the save dialog is open and that neither library dialog
    // came up again.
    EXPECT_EQ(visibleDialogs(), std::vector<std::string>{"BrowserAVS"});
    openDialog("BrowserAVS")->reject();
}

TEST_F(Window, TheScriptCarriesTheProjectCropsAndOptionsOfTheWindow) {
    const auto mpeg = scratch.write("lib/MPEG2DEC.dll", "x");
    const auto avisynth = scratch.write("lib/Avisynth.dll", "x");
    const auto d2v = scratch.write("film.d2v", "DVD2AVIProjectFile");
    // With both libraries already stored, the save dialog is the first to open and the script can
    // be compared as a whole.
    scratch.write("morvadine.ini",
                  "MPEG2DEC=" + mpeg.string() + "\nAVISYNTH=" + avisynth.string() + "\n");
    start();
    click("D2VUI");
    choose(openDialog("BrowserLoad"), d2v);
    enter("CropHautUI", "72");
    enter("CropBasUI", "64");
    enter("CropGaucheUI", "8");
    enter("CropDroiteUI", "16");
    click("Desentrelacer");
    click("AVSUI");
    const auto script = scratch.path() / "film.avs";
    choose(openDialog("BrowserAVS"), script);
    // Crop takes left, top, width and height. For a PAL frame of 720 x 576 the width is 720 - 8 -
    // 16 = 696 and the height 576 - 72 - 64 = 440. No computation has been run, so the resize line
    // carries the size 0,0.
    EXPECT_EQ(readFile(script), "LoadPlugin(\"" + mpeg.string() + "\")\nmpeg2source(\"" +
                                    d2v.string() +
                                    "\")\nSmartDeinterlace(2,15,true,true,true)\n"
                                    "Crop(8,72,696,440)\nBicubicResize(0,0)\n");
}

TEST_F(Window, WithVobSubCancellingTheSubtitleSourceWritesNoScript) {
    const auto mpeg = scratch.write("lib/MPEG2DEC.dll", "x");
    const auto avisynth = scratch.write("lib/Avisynth.dll", "x");
    const auto vobsub = scratch.write("lib/VobSub.dll", "x");
    scratch.write("morvadine.ini", "MPEG2DEC=" + mpeg.string() + "\nAVISYNTH=" + avisynth.string() +
                                       "\nVOBSUB=" + vobsub.string() + "\n");
    start();
    click("VobSubUI");
    click("AVSUI");
    // All three libraries are stored, so the file name is asked for first and the subtitle source
    // only after it. Cancelling at that point must leave no file under the name already chosen.
    EXPECT_EQ(visibleDialogs(), std::vector<std::string>{"BrowserAVS"});
    const auto script = scratch.path() / "film.avs";
    choose(openDialog("BrowserAVS"), script);
    openDialog("BrowserVobSubFile")->reject();
    EXPECT_TRUE(visibleDialogs().empty());
    EXPECT_FALSE(std::filesystem::exists(script));
}

// Takes the place of the desktop's browser: records the files it is asked to
// open.
class DesktopBrowser : public QObject {
    Q_OBJECT

public:
    std::vector<QUrl> opened;

public slots:
    // QDesktopServices calls this by name through the meta-object system, so it has to be a slot
    // in a class with Q_OBJECT. That in turn is why the generated moc file is included at the end
    // of this source.
    void open(const QUrl& url) { opened.push_back(url); }
};

// A Wine prefix of the test's own, with or without a stand-in Internet
// Explorer on drive C:, and a desktop browser that only records.
class Help : public Window {
protected:
    void SetUp() override {
        Window::SetUp();
        // The handler is registered for the whole process and points at a member of this fixture,
        // so TearDown has to remove it before the object is destroyed.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
        const auto dosdevices = scratch.path() / "prefix" / "dosdevices";
        std::filesystem::create_directories(dosdevices);
        std::filesystem::create_directories(scratch.path() / "prefix" / "drive_c");
        // A Wine prefix maps drive letters through links in dosdevices. The target is relative to
        // the link's own folder, so it resolves to drive_c beside it wherever the scratch
        // directory lies.
        std::filesystem::create_directory_symlink("../drive_c", dosdevices / "c:");
    }
    // Puts a recording program where the browser is looked for. A test that does not call this has
    // a drive C: without one.
    void installExplorer() {
        scratch.writeRecorder("prefix/drive_c/Program Files/Internet Explorer/IExplore.exe",
                              record);
    }
    QDialog* dialog1() {
        QDialog* dialog = find<QDialog>("Dialog1");
        EXPECT_TRUE(dialog->isVisible());
        return dialog;
    }

    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        Window::TearDown();
    }

    // Compared with the complete list of opened files, so it also demands that the page was opened
    // exactly once. The path is built from the working directory at the time of the call.
    std::vector<QUrl> helpPageOnly() const {
        return {QUrl::fromLocalFile(
            QString::fromStdString((std::filesystem::current_path() / "aide.htm").string()))};
    }

    DesktopBrowser desktop;
    // The initialisers from here on may use scratch because base class members are constructed
    // before those of the derived class. They also take effect before SetUp, and so before any
    // window exists.
    std::filesystem::path record = scratch.path() / "explorer-started";
    testsupport::ScopedEnvironment prefix{"WINEPREFIX", (scratch.path() / "prefix").string()};
    // No installed calculator's page stands in for the missing one of the working directory.
    ScopedInstalledDataFolder installed{scratch.path() / "installed"};
};

TEST_F(Help, WithoutADriveLetterAsksForItAndAnnulerChangesNothing) {
    start();
    click("AideUI");
    QDialog* dialog = dialog1();
    EXPECT_EQ(dialog->size(), QSize(220, 160));
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(find<QLabel>("Label25")->text(), "Entrez la lettre du lecteur");
    EXPECT_EQ(find<QLabel>("Label26")->text(), QString::fromUtf8("où est installé votre système:"));
    QTest::keyClicks(find<QLineEdit>("TextField1"), "C");
    click("Button2");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(std::filesystem::exists("morvadine.ini"));

    click("AideUI");
    // The cancelled dialog is reused and not rebuilt, so the letter typed earlier is still in its
    // field.
    EXPECT_EQ(dialog1(), dialog);
    EXPECT_EQ(text("TextField1"), "C");
}

TEST_F(Help, ALetterWithoutExplorerClosesTheDialogSilently) {
    installExplorer();
    start();
    click("AideUI");
    // Explorer is installed on C:, but the entry with the colon does not lead to it, so the letter
    // is not stored either. A plain letter does work, as a later test shows.
    QTest::keyClicks(find<QLineEdit>("TextField1"), "C:");
    click("Button1");
    EXPECT_TRUE(visibleDialogs().empty());
    EXPECT_FALSE(std::filesystem::exists("morvadine.ini"));
    // The help opens all the same, in the desktop's browser.
    EXPECT_EQ(desktop.opened, helpPageOnly());
}

TEST_F(Help, AnExplorerThatCannotStartLeavesTheHelpToTheDesktop) {
    // A file that is no program: starting it fails.
    scratch.write("prefix/drive_c/Program Files/Internet Explorer/IExplore.exe", "x");
    // The stored letter skips the dialog. The file is there to be found, so it is the attempt to
    // start it that fails, and the page then goes to the desktop's browser.
    scratch.write("morvadine.ini", "IE=C\n");
    start();
    click("AideUI");
    EXPECT_TRUE(visibleDialogs().empty());
    EXPECT_EQ(desktop.opened, helpPageOnly());
}

TEST_F(Help, WithoutABrowserOnTheDesktopTheCalculatorShowsThePage) {
    // Removes the recording handler that SetUp installed, so that opening the page goes through
    // the desktop's real mechanism, which the empty search path below then causes to fail.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // No program on the search path: the desktop cannot open anything.
    std::filesystem::create_directories(scratch.path() / "empty-bin");
    const testsupport::ScopedEnvironment path{"PATH", (scratch.path() / "empty-bin").string()};
    scratch.write("aide.htm", "<html><body><h1>Le débit</h1></body></html>");
    start();
    click("AideUI");
    QTest::keyClicks(find<QLineEdit>("TextField1"), "C");
    click("Button1");
    auto* page = window->findChild<QDialog*>(QStringLiteral("AidePage"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    EXPECT_FALSE(page->isModal());
    auto* browser = page->findChild<QTextBrowser*>();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->toPlainText().contains(QString::fromUtf8("Le débit")))
        << browser->toPlainText().toStdString();
    page->close();

    // The next "Aide" shows the same window again.
    click("AideUI");
    // The drive-letter dialog appears again, since no browser was found and no letter stored. Its
    // field still holds the C from the first time, so confirming it is enough.
    click("Button1");
    EXPECT_EQ(window->findChild<QDialog*>(QStringLiteral("AidePage")), page);
    EXPECT_TRUE(page->isVisible());
}

TEST_F(Help, TheTypedLetterStartsExplorerAndIsRemembered) {
    installExplorer();
    scratch.write("aide.htm", "<html></html>");
    start();
    click("AideUI");
    // A lower-case letter is accepted and stored as typed, which is why the settings are searched
    // for IE=c below.
    QTest::keyClicks(find<QLineEdit>("TextField1"), "c");
    click("Button1");
    EXPECT_TRUE(visibleDialogs().empty());
    const std::string page = (std::filesystem::current_path() / "aide.htm").string();
    // The recorder writes its argument followed by a newline, so this checks both that the program
    // ran and that it was given the full path of the page.
    EXPECT_EQ(waitForFile(record), page + "\n");
    EXPECT_TRUE(desktop.opened.empty());
    const auto settings = readFile("morvadine.ini");
    ASSERT_TRUE(settings.has_value());
    EXPECT_NE(settings->find("IE=c"), std::string::npos) << *settings;

    // The next "Aide" starts it at once.
    std::filesystem::remove(record);
    click("AideUI");
    EXPECT_TRUE(visibleDialogs().empty());
    EXPECT_EQ(waitForFile(record), page + "\n");
}

TEST_F(Window, ClosingTheWindowEndsTheProcessWithZero) {
    std::vector<int> statuses;
    // Replaces the real end of the process, which would stop the whole test program, and keeps
    // each status so that the number of calls can be checked too.
    vm::runtime::setExitHandlerForTesting([&](int status) { statuses.push_back(status); });
    Morvadine::main({"ignored"});
    QPointer<Morvadine> shown;
    // main() does not hand back the window it creates, so it is searched for among the top-level
    // widgets. The fixture's own pointer stays null in this test, which leaves TearDown nothing to
    // delete.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* candidate = qobject_cast<Morvadine*>(top); candidate && candidate->isVisible()) {
            shown = candidate;
        }
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->size(), shown->sizeHint());
    EXPECT_TRUE(statuses.empty());
    shown->close();
    EXPECT_EQ(statuses, std::vector<int>{0});
    // Deferred deletions are normally carried out by a running event loop, and none runs here.
    // Sending them explicitly lets the QPointer show whether closing the window also released it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown.isNull()) << "the closed window was not released";
}

}  // namespace

#include "morvadine_test.moc"
