#pragma once

// The steps of "Enregistrer AVS": ask, one file dialog after another and only
// for what the engine does not already hold as an existing file, for
// MPEG2DEC.dll, Avisynth.dll and (with subtitles) VobSub.dll, then for the
// script's name and (with subtitles) the subtitle source, and write the script.
//
// The window owns one sequence beside its engine and drives it from its event
// thread: start() when the button is pressed, chosen() when a dialog of the
// sequence closes with a file. The sequence only asks the window to open a
// dialog; a cancelled dialog simply never calls chosen(), which ends the run.

#include <functional>
#include <string>

class Noyau;

class ScriptSavingSequence {
public:
    enum class Dialog { MPEG2DEC, Avisynth, VobSub, AVS, VobSubFile };
    using OpenDialog = std::function<void(Dialog)>;

    ScriptSavingSequence(Noyau& noyau, OpenDialog openDialog);

    // Step A: the first dialog that is needed, down to the save dialog.
    void start();

    // Continues after `dialog` closed with the file `path` chosen.
    void chosen(Dialog dialog, const std::string& path);

private:
    void fromAvisynth();
    void fromVobSub();

    Noyau& noyau_;
    OpenDialog openDialog_;
    std::string scriptPath_;
};
