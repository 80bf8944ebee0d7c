#pragma once

// The console's line editor for a user at a terminal, on libedit: each line
// can be edited before it is entered (arrow keys, emacs bindings, the user's
// ~/.editrc), earlier statements are recalled with the up arrow, and the
// statements entered are kept in a history file from one session to the next.
//
// Ctrl-C at the prompt ends the read as Interrupted (the console then drops
// its pending statement) instead of ending the program; Ctrl-D on an empty
// line ends it as Ended, as the end of piped input does; Ctrl-Z and
// Ctrl-Backslash still suspend and quit. While a statement runs the terminal is in its own
// mode, so Ctrl-C there still interrupts the program as it always did.
//
// Text crosses it in the locale's character set: the prompt is encoded into
// it and each line decoded from it, with the wire's rules (wire_text.h), so
// that callers see UTF-8 only. A history file that cannot be used makes one
// diagnostic; the editor then keeps its history for this session only.
//
// libedit is opened when the first editor is made, so that a window, or a
// console on pipes, never loads it; when it cannot be opened, the console at
// a terminal says so once and reads plain lines (forStandardTerminal).
//
// Made by the console for one run, on the run thread, which is the only one
// to use it.

#include <cstdio>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>

namespace sqlclient {

class LineEditor {
public:
    // The terminal it edits on: the standard streams, or a test's
    // pseudo-terminal. The streams stay the caller's.
    struct Terminal {
        std::FILE* in;
        std::FILE* out;
        std::FILE* err;
    };

    enum class Outcome {
        Line,         // `text` holds the line entered, without its line feed
        Interrupted,  // Ctrl-C: the line typed so far is dropped
        Ended,        // Ctrl-D on an empty line, or the terminal's end
        Failed,       // the terminal could not be read (`text` says why)
    };
    struct Input {
        Outcome outcome;
        std::string text;
    };

    // `charset` is the locale's character set (base::localeCharset());
    // `history` the history file, empty for none; `diagnostics` receives the
    // one message about a history file that cannot be used. Throws
    // std::runtime_error when libedit cannot be opened or set up.
    LineEditor(Terminal terminal, const std::string& charset, std::filesystem::path history,
               std::ostream& diagnostics);
    ~LineEditor();
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    // An editor on the standard input and output when both are terminals
    // (with piped input or output the console reads plain lines), keeping
    // its history where historyPath() says; otherwise null, also when
    // libedit cannot be opened (one diagnostic says why).
    static std::unique_ptr<LineEditor> forStandardTerminal(std::ostream& diagnostics);

    // Shows `prompt` and reads one line.
    Input read(const std::string& prompt);

    // Adds `entry` (UTF-8) to the history, unless it is blank or repeats the
    // last entry, and rewrites the file. The console gives each statement as
    // one entry, however many lines it was typed on, so that one recall
    // brings all of it back.
    void remember(const std::string& entry);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// $XDG_STATE_HOME/sqlclient/history, or ~/.local/state/sqlclient/history
// when XDG_STATE_HOME is unset, empty or relative; empty when no absolute
// folder is given at all. Either argument may be null.
std::filesystem::path historyPath(const char* stateHome, const char* home);

}  // namespace sqlclient
