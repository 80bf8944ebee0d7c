/*
 * Runs a chain of steps in which each one either asks the window for a single dialog and returns,
 * or moves on at once when the engine's path already exists. Control comes back through chosen(),
 * which stores the answer in the engine and resumes after the step that asked. Progress is not
 * recorded here: the dialog passed in tells where the chain stands, and only the script's name is
 * carried between calls.
 */
#include "script_saving_sequence.h"

#include "calculator/engine/noyau.h"
#include "path_check.h"

ScriptSavingSequence::ScriptSavingSequence(Noyau& noyau, OpenDialog openDialog)
    : noyau_(noyau), openDialog_(std::move(openDialog)) {}

void ScriptSavingSequence::start() {
    if (!PathCheck::exists(noyau_.getMPEG2DEC())) {
        openDialog_(Dialog::MPEG2DEC);
        return;
    }
    fromAvisynth();
}

void ScriptSavingSequence::fromAvisynth() {
    if (!PathCheck::exists(noyau_.getAvisynth())) {
        openDialog_(Dialog::Avisynth);
        return;
    }
    fromVobSub();
}

void ScriptSavingSequence::fromVobSub() {
    if (noyau_.isVobSub() && !PathCheck::exists(noyau_.getVobSubPath())) {
        openDialog_(Dialog::VobSub);
        return;
    }
    openDialog_(Dialog::AVS);
}

// A library path that the engine refused to store (the settings file cannot
// hold it) ends the sequence: the script would load a library it does not name.
void ScriptSavingSequence::chosen(Dialog dialog, const std::string& path) {
    switch (dialog) {
        case Dialog::MPEG2DEC:
            noyau_.memoriserMPEG2DEC(path);
            if (noyau_.getMPEG2DEC() != path) {
                return;
            }
            fromAvisynth();
            return;
        case Dialog::Avisynth:
            noyau_.memoriserAvisynth(path);
            if (noyau_.getAvisynth() != path) {
                return;
            }
            fromVobSub();
            return;
        case Dialog::VobSub:
            noyau_.memoriserVobSubPath(path);
            if (noyau_.getVobSubPath() != path) {
                return;
            }
            openDialog_(Dialog::AVS);
            return;
        case Dialog::AVS:
            // With subtitles the script cannot be written yet, so its name waits here until the
            // subtitle source has been chosen.
            scriptPath_ = path;
            if (noyau_.isVobSub()) {
                openDialog_(Dialog::VobSubFile);
                return;
            }
            noyau_.enregistrerAVS(path);
            return;
        case Dialog::VobSubFile:
            // The source goes to the engine before the writing, because the script names it.
            noyau_.setVobSubFile(path);
            noyau_.enregistrerAVS(scriptPath_);
            return;
    }
}
