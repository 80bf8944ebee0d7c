/*
 * Drives the sequence against a real engine and real files, with the test in the user's role. One
 * parameterised test varies which libraries exist and checks the first dialog asked for; the
 * others answer the dialogs in turn and then examine the script on disk and the paths a second
 * engine reads back. The last one feeds in paths that the engine refuses.
 */
#include "script_saving_sequence.h"

#include <gtest/gtest.h>

#include <vector>

#include "calculator/engine/noyau.h"
#include "test_support.h"

namespace {

using Dialog = ScriptSavingSequence::Dialog;

// An engine in a scratch working directory, and a sequence whose dialogs are
// only recorded: the test plays the user by calling chosen().
class Sequence : public ::testing::Test {
protected:
    std::string existing(const std::string& name) { return scratch.write(name, "x").string(); }

    // Declared first so that the working directory is already the scratch folder when the engine
    // is constructed, and stays so until the engine has been destroyed.
    ScratchDirectory scratch;
    Noyau noyau;
    std::vector<Dialog> opened;
    // The callback only records and never answers, so every call into the sequence returns after
    // at most one new dialog. It writes to `opened`, which must therefore be declared before it.
    ScriptSavingSequence sequence{noyau, [this](Dialog d) { opened.push_back(d); }};
};

// One starting state: `vobSub` turns subtitles on, `vobSubPath` says whether the plug-in's file
// exists, and `first` is the dialog expected.
struct Start {
    bool mpeg2dec;
    bool avisynth;
    bool vobSub;
    bool vobSubPath;
    Dialog first;
};

class SequenceStart : public Sequence, public ::testing::WithParamInterface<Start> {};

TEST_P(SequenceStart, AsksForTheFirstMissingFileOnly) {
    const Start& c = GetParam();
    // A missing library takes two forms here: a path that leads to no file, and for the other two
    // an empty path.
    noyau.setMPEG2DEC(c.mpeg2dec ? existing("MPEG2DEC.dll") : "missing/MPEG2DEC.dll");
    noyau.setAvisynth(c.avisynth ? existing("Avisynth.dll") : "");
    noyau.setVobSub(c.vobSub);
    noyau.setVobSubPath(c.vobSubPath ? existing("VobSub.dll") : "");
    sequence.start();
    // Comparing the whole list also proves that no second dialog was requested.
    EXPECT_EQ(opened, std::vector<Dialog>{c.first});
}

INSTANTIATE_TEST_SUITE_P(Libraries, SequenceStart,
                         ::testing::Values(Start{false, true, true, true, Dialog::MPEG2DEC},
                                           Start{true, false, false, false, Dialog::Avisynth},
                                           Start{true, true, true, false, Dialog::VobSub},
                                           // Without subtitles the VobSub plug-in is not needed.
                                           Start{true, true, false, false, Dialog::AVS},
                                           Start{true, true, true, true, Dialog::AVS}));

TEST_F(Sequence, AsksInOrderStoresTheLibrariesAndWritesTheScript) {
    sequence.start();
    const std::string mpeg = existing("lib/MPEG2DEC.dll");
    sequence.chosen(Dialog::MPEG2DEC, mpeg);
    const std::string avisynth = existing("lib/Avisynth.dll");
    sequence.chosen(Dialog::Avisynth, avisynth);
    const std::string script = (scratch.path() / "film.avs").string();
    sequence.chosen(Dialog::AVS, script);

    EXPECT_EQ(opened, (std::vector<Dialog>{Dialog::MPEG2DEC, Dialog::Avisynth, Dialog::AVS}));
    const auto written = readFile(script);
    ASSERT_TRUE(written.has_value());
    // A search from the end limited to position 0 can only match at the very start, so the script
    // must begin with this line.
    EXPECT_EQ(written->rfind("LoadPlugin(\"" + mpeg + "\")", 0), 0u) << *written;
    // The library paths are in the settings file at once.
    const Noyau reread;
    EXPECT_EQ(reread.getMPEG2DEC(), mpeg);
    EXPECT_EQ(reread.getAvisynth(), avisynth);
}

TEST_F(Sequence, WithSubtitlesAsksForTheSourceAfterTheScriptName) {
    noyau.setMPEG2DEC(existing("MPEG2DEC.dll"));
    noyau.setAvisynth(existing("Avisynth.dll"));
    noyau.setVobSub(true);
    sequence.start();
    const std::string vobSubPlugin = existing("VobSub.dll");
    sequence.chosen(Dialog::VobSub, vobSubPlugin);
    const std::string script = (scratch.path() / "film.avs").string();
    sequence.chosen(Dialog::AVS, script);
    // The save dialog's answer only stores the name; the file appears after the next answer.
    EXPECT_FALSE(std::filesystem::exists(script)) << "written before the subtitle source";

    // This file is never created: the sequence hands the subtitle source on without checking that
    // it exists.
    const std::string subtitles = (scratch.path() / "film.idx").string();
    sequence.chosen(Dialog::VobSubFile, subtitles);
    EXPECT_EQ(opened, (std::vector<Dialog>{Dialog::VobSub, Dialog::AVS, Dialog::VobSubFile}));
    EXPECT_EQ(noyau.getVobSubFile(), subtitles);
    const auto written = readFile(script);
    ASSERT_TRUE(written.has_value());
    EXPECT_NE(written->find("VobSub(\"" + subtitles + "\")"), std::string::npos) << *written;
    EXPECT_EQ(Noyau().getVobSubPath(), vobSubPlugin);
}

// A library path the settings file cannot hold (here bytes that are no text
// of the locale's set) is refused by the engine: the sequence ends there
// instead of going on to a script that would load an empty path.
TEST_F(Sequence, ALibraryPathTheEngineRefusesEndsTheSequence) {
    const std::string refused = (scratch.path() / "caf\xe9.dll").string();
    noyau.setVobSub(true);
    // No start() is needed, since chosen() relies only on the dialog it is given. The list is
    // cleared each round so that a dialog opened by one refusal is not blamed on the next.
    for (const Dialog dialog : {Dialog::MPEG2DEC, Dialog::Avisynth, Dialog::VobSub}) {
        opened.clear();
        testing::internal::CaptureStderr();
        sequence.chosen(dialog, refused);
        const std::string diagnostic = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(opened.empty()) << static_cast<int>(dialog);
        EXPECT_NE(diagnostic.find("ne peut pas"), std::string::npos) << diagnostic;
    }
    EXPECT_EQ(noyau.getMPEG2DEC(), "");
    EXPECT_FALSE(std::filesystem::exists("morvadine.ini"));
}

}  // namespace
