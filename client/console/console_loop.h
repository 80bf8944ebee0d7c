#pragma once

// The client's console mode: it connects, then reads statements from its
// input stream, runs them through the session and prints each answer, until
// "$exit" or the end of the input, both of which end the program. It is the
// console's half of Client (Client::cmd_com and Client::gogogo hand over to
// it) and knows no widget: the connection bar reaches it through a function.
//
// Made by Client for one call; runs on the run thread.

#include <functional>
#include <iosfwd>
#include <string>
#include <utility>

#include "client/session/answer_display.h"
#include "client/session/client_session.h"
#include "line_editor.h"

class NetWork;

namespace sqlclient {

class ConsoleBuffer;

class ConsoleLoop {
public:
    // Where the console loop reads and writes; the standard streams unless a
    // test gives its own.
    struct Streams {
        std::istream* in;
        std::ostream* out;
        std::ostream* err;
        // When set (a user at a terminal), lines come from it instead of `in`.
        LineEditor* editor = nullptr;
    };

    // Whether the console goes on after a statement.
    enum class Step { Continue, Ended };

    // How answers are printed: the rows' format and NULL text, and whether
    // each statement's elapsed time goes to the error stream. The defaults
    // print as the console always has; with CSV or TSV rows, input that does
    // not come from the line editor gets no prompt, so that the output is the
    // records (and the answers that are not rows).
    struct Output {
        RowStyle rows;
        bool timing = false;
    };

    // The settings the connection bar holds when a connect begins.
    using SettingsSource = std::function<ConnectionSettings()>;

    // `lastStatement` receives each statement as it starts (the client's
    // save_sql); every reference must outlive the loop.
    ConsoleLoop(NetWork& net, ClientSession& session, Streams streams, SettingsSource settings,
                std::string& lastStatement);

    // Connects, then reads and runs statements, showing `prompt` before each
    // line of input (with the open quote in it while a quote is open).
    void run(const std::string& prompt);
    // Runs one statement (buff holds no separating ";"). Throws on a failure.
    Step runStatement(const std::string& buff);

    void setOutput(Output output) { output_ = std::move(output); }

private:
    // Whether a session that could not be made is told of here, or only by
    // NetWork's own line.
    enum class NotConnectedReport { Printed, LeftToNetWork };
    // Connects and prints what went wrong.
    void connect(NotConnectedReport notConnected);
    // Whether the input has ended, so that nothing more will come.
    enum class AtEnd { No, Yes };
    // Runs the statements the buffer has ready, in order, up to the first
    // that fails; at the end of the input all of them, and then the one that
    // has no ";".
    Step runReady(ConsoleBuffer& buffer, AtEnd atEnd);
    // Keeps `entry` (lines of input joined with blanks) in the editor's
    // history, when there is an editor, and empties it.
    void remember(std::string& entry);
    // Shows `shownPrompt` and reads one line, from the editor or from `in`.
    LineEditor::Input readLine(const std::string& shownPrompt);
    void printRows(Heading heading);
    void printPlain();

    NetWork& net_;
    ClientSession& session_;
    Streams streams_;
    SettingsSource settings_;
    std::string& lastStatement_;
    // Whether a connect of this loop has opened a session, at the start or by "$con".
    bool sessionMade_ = false;
    Output output_;
};

}  // namespace sqlclient
