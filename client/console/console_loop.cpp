#include "console_loop.h"

#include <exception>
#include <istream>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "client/connection/network.h"
#include "client/session/sql_text.h"
#include "client/session/statement_timer.h"
#include "client/session/wire_escape.h"
#include "console_buffer.h"
#include "interrupt_watch.h"
#include "vm/runtime.h"

namespace sqlclient {

ConsoleLoop::ConsoleLoop(NetWork& net, ClientSession& session, Streams streams,
                         SettingsSource settings, std::string& lastStatement)
    : net_(net),
      session_(session),
      streams_(streams),
      settings_(std::move(settings)),
      lastStatement_(lastStatement) {}

void ConsoleLoop::connect(NotConnectedReport notConnected) {
    std::ostream& out = *streams_.out;
    // Ctrl-C gives up a connect that waits for a silent gateway.
    const InterruptWatch interrupts(net_, "");
    const ClientSession::Outcome outcome = session_.connect(
        settings_(), [&](ClientSession::Outcome outcome, const std::vector<std::string>& lines) {
            if (outcome == ClientSession::Outcome::NotConnected &&
                notConnected == NotConnectedReport::LeftToNetWork) {
                return;
            }
            for (const std::string& line : lines) {
                out << line << std::endl;
            }
        });
    sessionMade_ = sessionMade_ || outcome == ClientSession::Outcome::Connected;
}

void ConsoleLoop::run(const std::string& prompt) {
    std::ostream& out = *streams_.out;
    std::ostream& err = *streams_.err;

    // At start-up NetWork's own line tells of a session that could not be made.
    connect(NotConnectedReport::LeftToNetWork);

    ConsoleBuffer buffer;
    // The lines of the statements being typed, joined as the buffer joins
    // them: one history entry once no statement waits for more of them.
    std::string entry;
    while (true) {
        const LineEditor::Input read = readLine(promptFor(prompt, buffer.openQuote()));
        if (read.outcome == LineEditor::Outcome::Interrupted) {
            // Ctrl-C at the prompt drops the statement typed so far, which
            // never reaches the gateway.
            buffer = ConsoleBuffer();
            entry.clear();
            continue;
        }
        if (read.outcome != LineEditor::Outcome::Line) {
            if (read.outcome == LineEditor::Outcome::Failed) {
                err << "エラー!標準入力を読めませんでした"
                    << (read.text.empty() ? "" : ": " + read.text) << std::endl;
            }
            remember(entry);
            // What the input left unfinished runs as if its ";" had come, as
            // the window runs a last statement that has none.
            if (runReady(buffer, AtEnd::Yes) == Step::Ended) {
                return;
            }
            // The end of the input ends the session and the program; a script learns from the
            // status that no session was ever made (the gateway was not there, or refused).
            out << std::endl;
            net_.DisConnect();
            vm::runtime::exit(sessionMade_ ? 0 : 1);
            return;
        }
        // The buffer trims each line itself, after it has looked for a byte
        // order mark at the very start of the input.
        buffer.append(read.text);
        const std::string input = trim(read.text);
        if (input.empty()) {
            continue;
        }
        entry.append(entry.empty() ? "" : " ").append(input);
        if (!buffer.midStatement()) {
            remember(entry);
        }
        if (runReady(buffer, AtEnd::No) == Step::Ended) {
            return;
        }
    }
}

ConsoleLoop::Step ConsoleLoop::runReady(ConsoleBuffer& buffer, AtEnd atEnd) {
    std::optional<std::string> statement;
    while ((statement = buffer.takeStatement()) ||
           (atEnd == AtEnd::Yes && (statement = buffer.takeUnfinished()))) {
        try {
            if (runStatement(*statement) == Step::Ended) {
                return Step::Ended;
            }
        } catch (const std::exception& error) {
            *streams_.err << "エラー!" << error.what() << std::endl;
            // The statements after it wait for the next input; at the end
            // of the input there is none to wait for.
            if (atEnd == AtEnd::No) {
                break;
            }
        }
    }
    return Step::Continue;
}

void ConsoleLoop::remember(std::string& entry) {
    if (streams_.editor != nullptr && !entry.empty()) {
        streams_.editor->remember(entry);
    }
    entry.clear();
}

LineEditor::Input ConsoleLoop::readLine(const std::string& shownPrompt) {
    if (streams_.editor != nullptr) {
        return streams_.editor->read(shownPrompt);
    }
    // Records for a file or a spreadsheet carry no prompts between them; at a terminal the
    // editor shows its prompt all the same.
    if (output_.rows.format == RowFormat::Plain) {
        *streams_.out << shownPrompt << std::flush;
    }
    LineEditor::Input input{LineEditor::Outcome::Line, {}};
    if (!std::getline(*streams_.in, input.text)) {
        input.outcome =
            streams_.in->bad() ? LineEditor::Outcome::Failed : LineEditor::Outcome::Ended;
    }
    return input;
}

ConsoleLoop::Step ConsoleLoop::runStatement(const std::string& buff) {
    std::ostream& out = *streams_.out;
    lastStatement_ = buff;
    // A line break kept inside a quote is refused as the window refuses it.
    const std::string statement =
        buff.find('\n') == std::string::npos ? buff : sqlclient::oneLine(buff);
    if (kindOf(statement) == StatementKind::Command) {
        // The console's own commands; every other one goes to the gateway.
        const std::vector<std::string> words = sqlclient::words(statement);
        if (words[0] == "$con") {
            connect(NotConnectedReport::Printed);
            return Step::Continue;
        }
        if (words[0] == "$dis") {
            net_.DisConnect();
            return Step::Continue;
        }
        if (words[0] == "$exit") {
            if (!net_.DisConnect()) {
                out << net_.strError.value_or("") << std::endl;
            }
            vm::runtime::exit(0);
            return Step::Ended;
        }
    }
    // With timing on, the time from sending to the end of the printing, a failure's included.
    const StatementTimer timing(output_.timing ? streams_.err : nullptr);
    if (!net_.isConnected()) {
        // Without a session nothing can be sent. The user is told once, where the answers go;
        // NetWork's receive would write the same line on the standard output a second time
        // and leave it in the answer list to be shown again.
        out << "接続できていません。" << std::endl;
        return Step::Continue;
    }
    ClientSession::AnswerLayout layout = ClientSession::AnswerLayout::Plain;
    {
        // Ctrl-C while the statement runs cancels it, where the gateway can.
        const InterruptWatch interrupts(
            net_, net_.cancelOffered()
                      ? "\n中止を求めました。もう一度 Ctrl-C を押すと終了します。\n"
                      : "\nこのゲートウェイは実行中の文を中止できません。もう一度 Ctrl-C "
                        "を押すと終了します。\n");
        layout = session_.exchange(statement);
    }
    switch (layout) {
        case ClientSession::AnswerLayout::Plain:
            printPlain();
            break;
        case ClientSession::AnswerLayout::RowsWithHeading:
            printRows(Heading::Shown);
            break;
        case ClientSession::AnswerLayout::RowsWithoutHeading:
            printRows(Heading::Hidden);
            break;
    }
    return Step::Continue;
}

void ConsoleLoop::printRows(Heading heading) {
    std::ostream& out = *streams_.out;
    std::string text;
    // The rows go out as they are formatted, a piece at a time.
    const Drain write = [&out](std::string& piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        piece.clear();
    };
    try {
        appendRows(net_.get_list, heading, text, write, output_.rows);
    } catch (...) {
        out << text << std::flush;
        throw;
    }
    // A plain display ends its last row with the line feed; records end their own lines.
    const bool records =
        output_.rows.format != RowFormat::Plain && !isFailureInRowLayout(net_.get_list);
    out << text << (records ? "" : "\n") << std::flush;
}

void ConsoleLoop::printPlain() {
    std::ostream& out = *streams_.out;
    std::string shown;
    for (const std::string_view line : net_.get_list) {
        shown.clear();
        appendWireLine(line, shown);
        out << shown << '\n';
    }
    out << std::flush;
}

}  // namespace sqlclient
