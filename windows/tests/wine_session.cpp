/*
 * Boots a Wine prefix in a temporary folder, runs Windows programs in it and recovers their
 * message boxes from Wine's trace output. The constructor makes the locales, starts a lasting
 * wineserver, boots the prefix and then limits the trace through the registry, in that order.
 * Setup tools and test programs alike are started through `/bin/sh` with `baseEnvironment`, but a
 * failing tool throws while a failing program is reported in its `WineRun`. Runs write to the same
 * two files, so they must not overlap.
 */
#include "windows/tests/wine_session.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "testing/child_process.h"

namespace windows {

namespace {

using testsupport::ChildProcess;

// Locales the tests name: Wine takes the ANSI code page from the locale's
// name and the command line's character set from the locale itself.
const char* const kLocales[][2] = {{"en_US", "en_US.UTF-8"}, {"ja_JP", "ja_JP.UTF-8"}};

// Binary mode keeps carriage returns as written. A file that cannot be opened gives an empty
// string.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a string as Wine's debug output quotes it, from just after the
// opening quote; `at` ends after the closing quote.
std::string unquote(const std::string& line, std::size_t& at) {
    std::string text;
    // Only an unescaped quote ends the text, since the branch below consumes an escaped one
    // together with its backslash.
    while (at < line.size() && line[at] != '"') {
        char c = line[at++];
        if (c == '\\' && at < line.size()) {
            const char escaped = line[at++];
            switch (escaped) {
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'x':
                    // Exactly two hex digits belong to the escape: `\x82A` is the byte 0x82
                    // followed by an ordinary "A". Bytes outside ASCII arrive this way and are
                    // kept in the program's code page.
                    c = static_cast<char>(std::stoi(line.substr(at, 2), nullptr, 16));
                    at += 2;
                    break;
                default:
                    // Covers `\"` and `\\`, which stand for the character after the backslash.
                    c = escaped;
                    break;
            }
        }
        text += c;
    }
    ++at;
    return text;
}

}  // namespace

std::vector<ObservedBox> parseRelayBoxes(const std::string& diagnostics) {
    // The leading "Call" matters: the trace also has a "Ret" line for a call that returns, and
    // matching it too would count a box twice. For example, `Call
    // user32.MessageBoxA(00000000,0012f000 "Hi",00000000,00000010)` gives the text "Hi", no
    // caption and style 0x10.
    static const std::string kCall = "Call user32.MessageBoxA(";
    std::vector<ObservedBox> boxes;
    std::istringstream lines(diagnostics);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t call = line.find(kCall);
        if (call == std::string::npos) {
            continue;
        }
        // owner,text,caption,style) with the strings as `address "text"`.
        std::size_t at = line.find(',', call + kCall.size()) + 1;
        ObservedBox box;
        // Whichever comes first decides: a quote means that a string follows the address, a comma
        // that the address stands alone, as it does for a null text.
        const std::size_t textEnd = line.find_first_of(",\"", at);
        if (textEnd != std::string::npos && line[textEnd] == '"') {
            at = textEnd + 1;
            box.text = unquote(line, at);
            // The search starts behind the closing quote, so commas within the text do not count
            // as separators.
            at = line.find(',', at) + 1;
        } else {
            at = textEnd + 1;
        }
        const std::size_t captionEnd = line.find(',', at);
        // A null caption is printed as eight zeros because the programs are 32-bit.
        box.hasCaption = line.compare(at, captionEnd - at, "00000000") != 0;
        // The conversion stops at the closing parenthesis and ignores what follows it.
        box.style = static_cast<unsigned>(std::stoul(line.substr(captionEnd + 1), nullptr, 16));
        boxes.push_back(box);
    }
    return boxes;
}

bool WineSession::available() {
    for (const char* tool : {"wine", "wineboot", "wineserver", "localedef"}) {
        if (testsupport::findProgram(tool).empty()) {
            return false;
        }
    }
    return true;
}

WineSession::WineSession()
    : folder_("wine"),
      wine_(testsupport::findProgram("wine")),
      wineserver_(testsupport::findProgram("wineserver")) {
    // The locales come first because `baseEnvironment` names one of them for the tools started
    // below.
    for (const auto& [source, name] : kLocales) {
        if (!locales_.make(source, "UTF-8", name)) {
            throw std::runtime_error(locales_.failure());
        }
    }
    // Kept running until the destructor, so that runs do not each start one.
    std::filesystem::create_directory(folder() / "prefix");
    // Must exist before the first tool runs, as `baseEnvironment` passes it as TMPDIR.
    std::filesystem::create_directory(folder() / "tmp");
    runTool(wineserver_, {"-p"});
    runTool(testsupport::findProgram("wineboot"), {"-i"});
    // Needs the booted prefix, whose registry it changes. Without this filter the relay channel
    // would trace the calls to other functions as well and slow down the runs.
    reg({"add", R"(HKCU\Software\Wine\Debug)", "/v", "RelayInclude", "/t", "REG_SZ", "/d",
         "user32.MessageBoxA", "/f"});
}

WineSession::~WineSession() noexcept {
    try {
        // `-k` ends the server and `-w` waits until it is gone. Both happen before the members are
        // destroyed, so the folder is not removed under a server still writing to it. An exception
        // leaving this noexcept destructor would end the test program.
        runTool(wineserver_, {"-k"});
        runTool(wineserver_, {"-w"});
    } catch (...) {  // NOLINT(bugprone-empty-catch): the folder goes anyway
    }
}

std::vector<std::string> WineSession::baseEnvironment() const {
    std::vector<std::string> environment;
    // Wine's server keeps its socket folder under TMPDIR and leaves it behind.
    environment.push_back("TMPDIR=" + (folder() / "tmp").string());
    environment.push_back("WINEPREFIX=" + (folder() / "prefix").string());
    environment.emplace_back("WINEARCH=win32");
    environment.emplace_back("WINEDEBUG=-all");
    // Disables the helper that would add menu entries to the desktop of the machine running the
    // tests.
    environment.emplace_back("WINEDLLOVERRIDES=winemenubuilder.exe=d");
    environment.emplace_back("DISPLAY=");
    environment.emplace_back("WAYLAND_DISPLAY=");
    // The C library searches this folder for locales, so the runs do not depend on those
    // installed.
    environment.push_back("LOCPATH=" + locales_.path().string());
    environment.emplace_back("LANG=en_US.UTF-8");
    environment.emplace_back("LC_ALL=en_US.UTF-8");
    return environment;
}

void WineSession::runTool(const std::string& tool,
                          const std::vector<std::string>& arguments) const {
    // The word after the script becomes `$0`, and the tool with its arguments becomes `"$@"`, so
    // spaces and quotes in them are not interpreted by the shell. `exec` replaces the shell, which
    // makes the status that of the tool.
    std::vector<std::string> command = {"-c", R"(exec "$@" </dev/null >/dev/null 2>&1)", "sh",
                                        tool};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const ChildProcess::Result result =
        ChildProcess::run("/bin/sh", command, baseEnvironment(), std::chrono::seconds(120));
    if (result.status != 0) {
        throw std::runtime_error(tool + " failed with status " + std::to_string(result.status));
    }
}

void WineSession::reg(const std::vector<std::string>& arguments) const {
    // Gives a command such as `wine reg add ...`; a nonzero status surfaces as the exception of
    // `runTool`.
    std::vector<std::string> command = {"reg"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    runTool(wine_, command);
}

WineRun WineSession::run(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment) const {
    const std::filesystem::path out = folder() / "run.out";
    const std::filesystem::path err = folder() / "run.err";
    // The output paths are passed as variables and expanded within quotes, so the script needs no
    // escaping of its own.
    std::vector<std::string> command = {
        "-c", R"(exec "$@" </dev/null >"$WINE_RUN_OUT" 2>"$WINE_RUN_ERR")", "sh", wine_,
        program.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<std::string> changes = baseEnvironment();
    changes.push_back("WINE_RUN_OUT=" + out.string());
    changes.push_back("WINE_RUN_ERR=" + err.string());
    // `baseEnvironment` already has a WINEDEBUG that silences everything. This later entry has to
    // win, or no box would be seen.
    changes.push_back("WINEDEBUG=-all,+relay");
    changes.insert(changes.end(), environment.begin(), environment.end());
    const ChildProcess::Result result =
        ChildProcess::run("/bin/sh", command, changes, std::chrono::seconds(60));
    WineRun run;
    // A nonzero status is a result here and does not throw, since many cases expect it.
    run.exitStatus = result.status;
    run.timedOut = result.timedOut;
    run.standardOutput = readText(out);
    run.wineDiagnostics = readText(err);
    run.boxes = parseRelayBoxes(run.wineDiagnostics);
    return run;
}

// Wine maps drive Z: to the root folder, so `/tmp/a b` becomes `Z:\tmp\a b`. A relative path is
// completed from the current folder first, and the file need not exist yet.
std::string WineSession::windowsPath(const std::filesystem::path& path) {
    std::string text = "Z:" + std::filesystem::absolute(path).string();
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    return text;
}

}  // namespace windows
