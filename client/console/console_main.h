#pragma once

// The console face as a user starts it: the loop on the given streams in the
// locale's character set, with the line editor when the input is the standard
// input at a terminal; the stand-alone console, whose connection bar is the
// defaults and the command line; and the output parameters. No toolkit: the
// console runs without the window's module. The run thread.

#include <string>

#include "client/session/parameter_reader.h"
#include "console_loop.h"

class NetWork;

namespace sqlclient {

// What the parameters null, format and timing ask for, put into `output`;
// values it does not know (a page's) change nothing.
void applyOutputParameters(const ParameterValues& values, ConsoleLoop::Output& output);

// Runs the console loop on `streams` (ConsoleLoop::run) with `net` and `session`.
void runConsole(NetWork& net, ClientSession& session, ConsoleLoop::Streams streams,
                ConsoleLoop::SettingsSource settings, std::string& lastStatement,
                const std::string& prompt, const ConsoleLoop::Output& output);

// The stand-alone console on the standard streams with the prompt "SQL>":
// the session on `net`, the connection bar and the output as `values` say.
void runStandaloneConsole(NetWork& net, const ParameterValues& values);

}  // namespace sqlclient
