/*
 * Turns parsed parameters into a running console loop. The stand-alone start puts the wait time
 * into the network options, then keeps session, settings, last statement and output choices as
 * locals that live until the loop returns. The shared start adds the character set and perhaps a
 * line editor, and applies the output choices before the loop runs.
 */
#include "console_main.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <utility>

#include "base/charset.h"
#include "client/connection/network.h"
#include "console_charset.h"
#include "line_editor.h"

namespace sqlclient {

void applyOutputParameters(const ParameterValues& values, ConsoleLoop::Output& output) {
    if (values.nullText) {
        output.rows.nullText = values.nullText;
    }
    // An unmatched format, such as "xml", falls through all three tests and keeps the caller's row
    // format.
    if (values.format == "plain") {
        output.rows.format = RowFormat::Plain;
    } else if (values.format == "csv") {
        output.rows.format = RowFormat::Csv;
    } else if (values.format == "tsv") {
        output.rows.format = RowFormat::Tsv;
    }
    // Tested first because the comparison below would turn any other value, such as "page", into
    // off.
    if (values.timing == "on" || values.timing == "off") {
        output.timing = values.timing == "on";
    }
}

void runConsole(NetWork& net, ClientSession& session, ConsoleLoop::Streams streams,
                ConsoleLoop::SettingsSource settings, std::string& lastStatement,
                const std::string& prompt, const ConsoleLoop::Output& output) {
    // The user types and reads in the locale's character set; a user at a
    // terminal edits each line and recalls earlier ones, piped input is read
    // as it comes.
    const ConsoleCharset charset(base::localeCharset());
    // Declared before the loop, which gets only a raw pointer, so the editor is destroyed after
    // it. The pointer is null for any other stream, and also when forStandardTerminal declines.
    const std::unique_ptr<LineEditor> editor =
        streams.in == &std::cin ? LineEditor::forStandardTerminal(*streams.err) : nullptr;
    streams.editor = editor.get();
    ConsoleLoop loop(net, session, streams, std::move(settings), lastStatement);
    loop.setOutput(output);
    loop.run(prompt);
}

void runStandaloneConsole(NetWork& net, const ParameterValues& values) {
    if (values.waitSeconds) {
        // Starts from the current options so that only the answer wait changes; 30 gives thirty
        // seconds.
        NetWork::Options options = net.options();
        options.answerWait = std::chrono::seconds(*values.waitSeconds);
        net.setOptions(options);
    }
    ClientSession session(net);
    ConnectionSettings settings = startSettings(values);
    std::string lastStatement;
    ConsoleLoop::Output output;
    applyOutputParameters(values, output);
    // The lambda refers to the local settings and returns a copy at each call.
    runConsole(
        net, session, {&std::cin, &std::cout, &std::cerr}, [&settings] { return settings; },
        lastStatement, "SQL>", output);
}

}  // namespace sqlclient
