// The console's line editor as a user at a terminal meets it, on
// pseudo-terminals: the editor itself in process, on a terminal pair of the
// test's own, and the Client deliverable's console against a real sqlgateway
// on loopback. Keys are typed only once the editor has the terminal in its
// own mode, as they are when a person types them after seeing the prompt.

#include "line_editor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "base/iconv_codec.h"
#include "base/temporary_folder.h"
#include "testing/child_process.h"
#include "testing/locale_folder.h"
#include "testing/scoped_environment.h"

#ifdef CLIENT_PROGRAM
#include "client/connection/tests/slow_statements.h"
#include "client/connection/tests/test_gateway.h"
#endif

extern char** environ;

namespace {

using namespace std::chrono_literals;
using base::TemporaryFolder;
using sqlclient::LineEditor;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = 20s;
constexpr const char* kUp = "\x1b[A";
constexpr const char* kCtrlC = "\x03";
constexpr const char* kCtrlD = "\x04";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ASSERT_GT(n, 0) << "cannot type on the terminal";
        done += static_cast<std::size_t>(n);
    }
}

// What the master end of a pseudo-terminal shows, read as it comes.
class Screen {
public:
    explicit Screen(int master) : master_(master) {}

    // Reads until `text` shows after what earlier waits passed over; with
    // `editing`, then until the line editor has the terminal in its own
    // (non-canonical) mode, so that keys typed next reach it as keys.
    bool waitFor(const std::string& text, bool editing = false) {
        const Clock::time_point deadline = Clock::now() + kWait;
        std::size_t at = std::string::npos;
        while ((at = text_.find(text, mark_)) == std::string::npos) {
            if (Clock::now() >= deadline || !readSome(deadline)) {
                return false;
            }
        }
        mark_ = at + text.size();
        while (editing && canonical()) {
            if (Clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
            readSome(Clock::now());
        }
        return true;
    }

    // Reads up to the end of the output (the other end closed).
    void readToEnd() {
        const Clock::time_point deadline = Clock::now() + kWait;
        while (Clock::now() < deadline && readSome(deadline)) {
        }
    }

    const std::string& text() const { return text_; }

private:
    bool canonical() const {
        termios modes{};
        return ::tcgetattr(master_, &modes) != 0 || (modes.c_lflag & ICANON) != 0;
    }

    // False once the other end has closed.
    bool readSome(Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd wait{master_, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready <= 0) {
            return ready == 0 || errno == EINTR;
        }
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            text_.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        return n < 0 && errno == EINTR;  // EIO: the other end is closed
    }

    int master_;
    std::string text_;
    std::size_t mark_ = 0;
};

std::string cp932(const std::string& utf8) {
    base::TextCodec encoder(base::TextCodec::Direction::FromUtf8, "CP932");
    std::string out;
    EXPECT_TRUE(encoder.convert(utf8, out).ok()) << utf8;
    return out;
}

// A Shift_JIS locale made with localedef into a private folder; empty
// `name()` when localedef is not there.
class ShiftJisLocale {
public:
    ShiftJisLocale() {
        if (!testsupport::LocaleFolder::available()) {
            return;
        }
        const bool made = locales_.make("ja_JP", "SHIFT_JIS", "ja_JP.SJIS");
        EXPECT_TRUE(made) << locales_.failure();
        if (made) {
            name_ = "ja_JP.SJIS";
        }
    }
    const std::string& name() const { return name_; }
    std::string path() const { return locales_.path().string(); }

private:
    testsupport::LocaleFolder locales_{"line-editor-locale"};
    std::string name_;
};

// ---------------------------------------------------------------------------
// The editor in process.

struct HistoryPathCase {
    const char* stateHome;
    const char* home;
    const char* expected;
};

TEST(HistoryPathTest, FollowsTheStateFolderOfTheEnvironment) {
    const HistoryPathCase cases[] = {
        {"/state", "/users/someone", "/state/sqlclient/history"},
        {nullptr, "/users/someone", "/users/someone/.local/state/sqlclient/history"},
        {"", "/users/someone", "/users/someone/.local/state/sqlclient/history"},
        {"relative/state", "/users/someone", "/users/someone/.local/state/sqlclient/history"},
        {nullptr, nullptr, ""},
        {nullptr, "relative", ""},
    };
    for (const HistoryPathCase& c : cases) {
        EXPECT_EQ(sqlclient::historyPath(c.stateHome, c.home).string(), c.expected)
            << (c.stateHome != nullptr ? c.stateHome : "(unset)") << " / "
            << (c.home != nullptr ? c.home : "(unset)");
    }
}

class LineEditorTest : public testing::Test {
protected:
    void SetUp() override {
        environment.set("TERM", "xterm");
        environment.set("HOME", folder.path().string());  // no ~/.editrc of the user's
        environment.unset("EDITRC");
        environment.set("LC_ALL", "C.UTF-8");  // the editor's charset unless a test says
        winsize size{};
        size.ws_row = 30;
        size.ws_col = 120;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
        in = ::fdopen(::dup(slave), "r");
        out = ::fdopen(::dup(slave), "w");
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        screen.emplace(master);
    }
    void TearDown() override {
        for (std::FILE* file : {in, out}) {
            if (file != nullptr) {
                std::fclose(file);
            }
        }
        ::close(slave);
        ::close(master);
    }

    std::unique_ptr<LineEditor> makeEditor(const std::filesystem::path& history,
                                           const std::string& charset = "UTF-8") {
        return std::make_unique<LineEditor>(LineEditor::Terminal{in, out, out}, charset, history,
                                            diagnostics);
    }

    // Reads one line with `prompt` shown (`shown`, as the terminal shows it),
    // typing `keys` once the editor waits for them; a line read is kept in
    // the history, as the console keeps a line that holds whole statements.
    LineEditor::Input enter(LineEditor& editor, const std::string& keys,
                            const std::string& prompt = "SQL>", std::string shown = {}) {
        auto reading = std::async(std::launch::async, [&] { return editor.read(prompt); });
        EXPECT_TRUE(screen->waitFor(shown.empty() ? prompt : shown, true)) << screen->text();
        writeAll(master, keys);
        if (reading.wait_for(kWait) != std::future_status::ready) {
            ADD_FAILURE() << "the editor did not end the line: " << screen->text();
            writeAll(master, "\r");
        }
        LineEditor::Input input = reading.get();
        if (input.outcome == LineEditor::Outcome::Line) {
            editor.remember(input.text);
        }
        return input;
    }

    testsupport::ScopedEnvironment environment;
    TemporaryFolder folder{"line-editor"};
    std::ostringstream diagnostics;
    int master = -1;
    int slave = -1;
    std::FILE* in = nullptr;
    std::FILE* out = nullptr;
    std::optional<Screen> screen;
};

TEST_F(LineEditorTest, EnteredLinesAreKeptInAPrivateFileAndRecalledInTheNextSession) {
    const std::filesystem::path history = folder.path() / "state" / "sqlclient" / "history";
    {
        const auto editor = makeEditor(history);
        EXPECT_EQ(enter(*editor, "select '日本';\r").text, "select '日本';");
        EXPECT_EQ(enter(*editor, "   \r").text, "   ");  // blank: not kept
        EXPECT_EQ(enter(*editor, "select 2\r").text, "select 2");
        EXPECT_EQ(enter(*editor, "select 2\r").text, "select 2");  // a repeat is kept once
        // Edited in place: back to the start of the line, a word put before it.
        EXPECT_EQ(enter(*editor, "where x;\x01(\r").text, "(where x;");
        const LineEditor::Input recalled = enter(*editor, std::string(kUp) + kUp + kUp + "\r");
        EXPECT_EQ(recalled.outcome, LineEditor::Outcome::Line);
        EXPECT_EQ(recalled.text, "select '日本';");
    }
    EXPECT_EQ(diagnostics.str(), "");
    EXPECT_EQ(modeOf(history), 0600u);
    EXPECT_EQ(modeOf(history.parent_path()), 0700u);
    EXPECT_EQ(modeOf(history.parent_path().parent_path()), 0700u);
    const std::string saved = readFile(history);
    // In UTF-8 the file holds the text as typed.
    EXPECT_NE(saved.find("select\\040'日本';\n"), std::string::npos) << saved;
    // The rewrites leave nothing beside the file.
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(history.parent_path())) {
        entries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::vector<std::string>{"history"});

    const auto next = makeEditor(history);
    EXPECT_EQ(enter(*next, std::string(kUp) + "\r").text, "select '日本';");
    EXPECT_EQ(enter(*next, std::string(kUp) + kUp + kUp + "\r").text, "select 2");
}

TEST_F(LineEditorTest, CtrlCDropsTheLineAndCtrlDEndsOnlyAnEmptyOne) {
    const auto editor = makeEditor(folder.path() / "history");
    EXPECT_EQ(enter(*editor, "select 1;\r").text, "select 1;");

    const LineEditor::Input interrupted = enter(*editor, std::string("select 2") + kCtrlC);
    EXPECT_EQ(interrupted.outcome, LineEditor::Outcome::Interrupted);
    EXPECT_EQ(interrupted.text, "");
    EXPECT_TRUE(screen->waitFor("^C\r\n")) << screen->text();
    // The dropped line is not in the history: the line before it comes back.
    EXPECT_EQ(enter(*editor, std::string(kUp) + "\r").text, "select 1;");

    // On a line with text Ctrl-D does not end the input.
    const LineEditor::Input kept = enter(*editor, std::string("abc") + kCtrlD + "\r");
    EXPECT_EQ(kept.outcome, LineEditor::Outcome::Line);
    EXPECT_EQ(kept.text, "abc");
    EXPECT_EQ(enter(*editor, kCtrlD).outcome, LineEditor::Outcome::Ended);
}

struct UnusableHistoryCase {
    const char* name;
    // Makes the obstacle; returns the history path.
    std::filesystem::path (*make)(const std::filesystem::path& folder);
    const char* message;
};

TEST_F(LineEditorTest, AnUnusableHistoryFileGivesOneDiagnosticAndEditingGoesOn) {
    const UnusableHistoryCase cases[] = {
        {"state folder is a file",
         [](const std::filesystem::path& folder) {
             std::ofstream(folder / "state") << "not a folder\n";
             return folder / "state" / "sqlclient" / "history";
         },
         "Not a directory"},
        {"history is a folder",
         [](const std::filesystem::path& folder) {
             std::filesystem::create_directories(folder / "history");
             return folder / "history";
         },
         "could not be read: Is a directory"},
        {"no folder for it", [](const std::filesystem::path&) { return std::filesystem::path(); },
         "neither XDG_STATE_HOME nor HOME"},
        {"history of another program",
         [](const std::filesystem::path& folder) {
             std::ofstream(folder / "other") << "select 1;\nselect 2;\n";
             return folder / "other";
         },
         "could not be read: it is not a history file of libedit"},
        // An escape that libedit's loader cannot decode makes it read past the line in
        // memory: the file is refused before libedit sees it.
        {"history with a damaged escape",
         [](const std::filesystem::path& folder) {
             std::ofstream(folder / "damaged") << "_HiStOrY_V2_\nselect\\0401;\nselect\\ 40;\n";
             return folder / "damaged";
         },
         "could not be read: line 3 holds an escape that libedit cannot read"},
    };
    for (const UnusableHistoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryFolder place("line-editor-case");
        const std::filesystem::path history = c.make(place.path());
        const std::string before =
            std::filesystem::is_regular_file(history) ? readFile(history) : std::string();
        diagnostics.str("");
        {
            const auto editor = makeEditor(history);
            EXPECT_EQ(enter(*editor, "one\r").text, "one");
            EXPECT_EQ(enter(*editor, "two\r").text, "two");
            EXPECT_EQ(enter(*editor, std::string(kUp) + kUp + "\r").text, "one");
        }
        EXPECT_EQ(count(diagnostics.str(), "エラー!"), 1u) << diagnostics.str();
        EXPECT_NE(diagnostics.str().find(c.message), std::string::npos) << diagnostics.str();
        if (!before.empty()) {
            EXPECT_EQ(readFile(history), before);  // left as it was
        }
    }
}

// In a Shift_JIS locale the terminal shows the prompt in Shift_JIS and what
// is typed arrives in it ("表" ends with the byte of "\"); the editor hands
// back UTF-8, and the history keeps the line whole.
TEST_F(LineEditorTest, ShiftJisTerminalIsReadAndShownInTheLocalesSet) {
    const ShiftJisLocale locale;
    if (locale.name().empty()) {
        GTEST_SKIP() << "localedef is not installed";
    }
    environment.set("LOCPATH", locale.path());
    environment.set("LC_ALL", locale.name());
    const std::filesystem::path history = folder.path() / "history";
    const std::string line = "select '表示' as ソ;";
    {
        const auto editor = makeEditor(history, "CP932");
        const LineEditor::Input typed = enter(*editor, cp932(line) + "\r", "表>", cp932("表>"));
        EXPECT_EQ(typed.text, line);
        EXPECT_EQ(enter(*editor, std::string(kUp) + "\r", "表>", cp932("表>")).text, line);
    }
    const auto next = makeEditor(history, "CP932");
    EXPECT_EQ(enter(*next, std::string(kUp) + "\r", "表>", cp932("表>")).text, line);
    EXPECT_EQ(diagnostics.str(), "");
}

// ---------------------------------------------------------------------------
// The Client deliverable's console on a terminal, against a real gateway.

#ifdef CLIENT_PROGRAM

using Gateway = TestGateway;

std::string nameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// This process's environment changed by `changes` (NAME=value sets, NAME=
// removes), in order.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string name = nameOf(*entry);
        bool changed = false;
        for (const std::string& change : changes) {
            changed = changed || nameOf(change) == name;
        }
        if (!changed) {
            result.emplace_back(*entry);
        }
    }
    // A later change of a variable replaces an earlier one.
    for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
        bool later = false;
        for (auto other = changes.rbegin(); other != change; ++other) {
            later = later || nameOf(*other) == nameOf(*change);
        }
        if (!later && change->size() > nameOf(*change).size() + 1) {
            result.push_back(*change);
        }
    }
    return result;
}

// The deliverable in console mode on a pseudo-terminal of its own (it is
// the session leader there, as under a terminal emulator). Killed and
// reaped on destruction if it is still running.
class TerminalClient {
public:
    // `extraEnvironment` comes after the test's own settings and may replace them.
    explicit TerminalClient(const TemporaryFolder& home,
                            const std::vector<std::string>& extraEnvironment = {},
                            const Gateway& gateway = Gateway::instance()) {
        std::vector<std::string> args = {CLIENT_PROGRAM, "con", "hostsname=127.0.0.1",
                                         "port_no=" + std::to_string(gateway.port()), "DSN=demo"};
        std::vector<std::string> changes = {"TERM=xterm",
                                            "HOME=" + home.path().string(),
                                            "XDG_STATE_HOME=" + (home / "state").string(),
                                            "LC_ALL=C.UTF-8",
                                            "EDITRC=",
                                            "QT_QPA_PLATFORM=",
                                            "DISPLAY=",
                                            "WAYLAND_DISPLAY="};
        changes.insert(changes.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<std::string> environment = environmentWith(changes);
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);

        winsize size{};
        size.ws_row = 30;
        size.ws_col = 120;
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (pid_ < 0) {
            throw std::runtime_error("forkpty failed");
        }
        screen_.emplace(master_);
    }
    ~TerminalClient() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    TerminalClient(const TerminalClient&) = delete;
    TerminalClient& operator=(const TerminalClient&) = delete;

    // Waits for the prompt and the editor, then types `keys`.
    void typeAtPrompt(const std::string& keys, const std::string& prompt = "SQL>") {
        ASSERT_TRUE(screen_->waitFor(prompt, true)) << screen_->text();
        writeAll(master_, keys);
    }
    bool waitFor(const std::string& text) { return screen_->waitFor(text); }
    const std::string& text() const { return screen_->text(); }
    int master() const { return master_; }

    // Waits for the program to be ended by a signal: its number, or 0 when it
    // ended otherwise or not in time.
    int finishSignal() {
        screen_->readToEnd();
        int status = 0;
        const Clock::time_point deadline = Clock::now() + kWait;
        pid_t ended = 0;
        while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        if (ended != pid_) {
            return 0;
        }
        pid_ = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

    // Waits for the program to end by itself: its exit status, or -1 when
    // it was ended by a signal or did not end in time.
    int finish() {
        screen_->readToEnd();
        int status = 0;
        const Clock::time_point deadline = Clock::now() + kWait;
        pid_t ended = 0;
        while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        if (ended != pid_) {
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    std::optional<Screen> screen_;
};

TEST(ClientTerminalTest, ArrowUpRecallsTheLineAndTheHistoryOutlivesTheSession) {
    const TemporaryFolder home("line-editor-home");
    const std::filesystem::path history = home / "state" / "sqlclient" / "history";
    {
        TerminalClient client(home);
        client.typeAtPrompt("select 6*7 as answer;\r");
        EXPECT_TRUE(client.waitFor("answer\r\n42\r\n")) << client.text();
        // The arrow recalls the line: the gateway gets the statement again,
        // not the arrow's escape sequence.
        client.typeAtPrompt(std::string(kUp) + "\r");
        EXPECT_TRUE(client.waitFor("answer\r\n42\r\n")) << client.text();
        client.typeAtPrompt(kCtrlD);
        EXPECT_EQ(client.finish(), 0) << client.text();
        EXPECT_EQ(client.text().find("ERROR"), std::string::npos) << client.text();
    }
    EXPECT_EQ(modeOf(history), 0600u);
    EXPECT_EQ(modeOf(history.parent_path()), 0700u);
    EXPECT_NE(readFile(history).find("6*7"), std::string::npos) << readFile(history);

    TerminalClient next(home);
    next.typeAtPrompt(std::string(kUp) + "\r");
    EXPECT_TRUE(next.waitFor("answer\r\n42\r\n")) << next.text();
    next.typeAtPrompt(kCtrlD);
    EXPECT_EQ(next.finish(), 0) << next.text();
}

// A statement typed over two lines is one entry of the history: one press of
// the arrow brings all of it back, as one line that runs as it did.
TEST(ClientTerminalTest, AStatementOverTwoLinesIsOneHistoryEntry) {
    const TemporaryFolder home("line-editor-home");
    const std::filesystem::path history = home / "state" / "sqlclient" / "history";
    TerminalClient client(home);
    client.typeAtPrompt("select 6 *\r");
    client.typeAtPrompt("7 as answer; select 'a'\r");
    EXPECT_TRUE(client.waitFor("answer\r\n42\r\n")) << client.text();
    client.typeAtPrompt("as c;\r");
    EXPECT_TRUE(client.waitFor("c\r\na\r\n")) << client.text();
    client.typeAtPrompt(std::string(kUp) + "\r");
    EXPECT_TRUE(client.waitFor("answer\r\n42\r\n")) << client.text();
    EXPECT_TRUE(client.waitFor("c\r\na\r\n")) << client.text();
    client.typeAtPrompt(kCtrlD);
    EXPECT_EQ(client.finish(), 0) << client.text();
    EXPECT_EQ(client.text().find("ERROR"), std::string::npos) << client.text();
    const std::string saved = readFile(history);
    EXPECT_EQ(count(saved, "\n"), 2u) << saved;  // the file's heading line and one entry
    EXPECT_NE(saved.find("select\\0406\\040*\\0407\\040as\\040answer;"), std::string::npos)
        << saved;
}

TEST(ClientTerminalTest, CtrlCDropsThePendingStatementAndTheConsoleGoesOn) {
    const TemporaryFolder home("line-editor-home");
    TerminalClient client(home);
    // An insert typed over a line, then dropped: the ";" that follows finds
    // nothing to run, so the row never reaches the database.
    client.typeAtPrompt("insert into items (id, name) values (99, 'dropped')\r");
    client.typeAtPrompt(kCtrlC);
    EXPECT_TRUE(client.waitFor("^C\r\n")) << client.text();
    client.typeAtPrompt(";\r");
    client.typeAtPrompt("select count(*) as rows99 from items where id = 99;\r");
    EXPECT_TRUE(client.waitFor("rows99\r\n0\r\n")) << client.text();

    // A line typed but not entered goes too.
    client.typeAtPrompt(std::string("select 1 as") + kCtrlC);
    EXPECT_TRUE(client.waitFor("^C\r\n")) << client.text();
    client.typeAtPrompt("select 2*3 as c;\r");
    EXPECT_TRUE(client.waitFor("c\r\n6\r\n")) << client.text();

    // Ctrl-C inside an open quote drops it with the rest: the prompt is SQL> again.
    client.typeAtPrompt("select 'open\r");
    client.typeAtPrompt(kCtrlC, "SQL'>");
    client.typeAtPrompt("select 7*8 as d;\r");
    EXPECT_TRUE(client.waitFor("d\r\n56\r\n")) << client.text();

    client.typeAtPrompt(kCtrlD);
    EXPECT_EQ(client.finish(), 0) << client.text();
    EXPECT_EQ(client.text().find("ERROR"), std::string::npos) << client.text();
}

// Ctrl-C while a statement runs cancels it and the console goes back to its
// prompt, the session and its transaction kept; two within a second end the
// program.
TEST(ClientTerminalTest, CtrlCCancelsTheRunningStatementAndTwoEndTheProgram) {
    const TemporaryFolder home("line-editor-home");
    TerminalClient client(home);
    client.typeAtPrompt("insert into items (id, name) values (902, 'kept');\r");
    EXPECT_TRUE(client.waitFor("1 row affected\r\n")) << client.text();
    client.typeAtPrompt(SlowStatements::endless() + ";\r");
    // The statement has reached the gateway and runs.
    std::this_thread::sleep_for(700ms);
    writeAll(client.master(), kCtrlC);
    EXPECT_TRUE(client.waitFor("中止を求めました。もう一度 Ctrl-C を押すと終了します。"))
        << client.text();
    EXPECT_TRUE(client.waitFor("ERROR [HY008] cancelled at the client's request\r\n"))
        << client.text();
    client.typeAtPrompt("select name from items where id = 902;\r");
    EXPECT_TRUE(client.waitFor("name\r\nkept\r\n")) << client.text();

    client.typeAtPrompt(SlowStatements::endless() + ";\r");
    std::this_thread::sleep_for(700ms);
    writeAll(client.master(), kCtrlC);
    EXPECT_TRUE(client.waitFor("もう一度 Ctrl-C")) << client.text();
    writeAll(client.master(), kCtrlC);
    EXPECT_EQ(client.finishSignal(), SIGINT) << client.text();
}

// In a Shift_JIS locale what is typed reaches the wire decoded from it, and
// comes back from the history the same; the gateway runs in the same locale,
// so the wire is CP932 too.
TEST(ClientTerminalTest, ShiftJisTerminalTypesInTheLocalesSet) {
    const ShiftJisLocale locale;
    if (locale.name().empty()) {
        GTEST_SKIP() << "localedef is not installed";
    }
    const std::vector<std::string> environment = {"LOCPATH=" + locale.path(),
                                                  "LC_ALL=" + locale.name()};
    const Gateway gateway(environment);
    const TemporaryFolder home("line-editor-home");
    TerminalClient client(home, environment, gateway);
    client.typeAtPrompt(cp932("select '表示' as ソ;") + "\r");
    EXPECT_TRUE(client.waitFor(cp932("ソ\r\n表示\r\n"))) << client.text();
    client.typeAtPrompt(std::string(kUp) + "\r");
    EXPECT_TRUE(client.waitFor(cp932("ソ\r\n表示\r\n"))) << client.text();
    client.typeAtPrompt(kCtrlD);
    EXPECT_EQ(client.finish(), 0) << client.text();
    EXPECT_EQ(client.text().find("ERROR"), std::string::npos) << client.text();
}

// Piped input is read as it always was, byte for byte, and keeps no history.
// The console opens libedit only when it edits a line at a terminal; where the library does
// not load (here a file of that name that is no library comes first in the search), it says so
// once and reads the terminal's lines as they come, without history.
TEST(ClientTerminalTest, WithoutLibeditTheTerminalReadsPlainLines) {
    const TemporaryFolder home("line-editor-home");
    const std::filesystem::path libraries = home / "lib";
    std::filesystem::create_directories(libraries);
    std::ofstream(libraries / "libedit.so.2") << "not a library\n";
    TerminalClient client(home, {"LD_LIBRARY_PATH=" + libraries.string()});
    ASSERT_TRUE(client.waitFor("SQL>")) << client.text();
    EXPECT_NE(client.text().find("the line editor is not available"), std::string::npos)
        << client.text();
    EXPECT_NE(client.text().find("libedit.so.2"), std::string::npos) << client.text();
    writeAll(client.master(), "select 6*7 as answer;\r");
    EXPECT_TRUE(client.waitFor("answer\r\n42\r\n")) << client.text();
    writeAll(client.master(), "$exit;\r");
    EXPECT_EQ(client.finish(), 0) << client.text();
    EXPECT_FALSE(std::filesystem::exists(home / "state"));
}

TEST(ClientTerminalTest, PipedInputIsReadAsBeforeAndKeepsNoHistory) {
    const TemporaryFolder home("line-editor-home");
    testsupport::ChildProcess program(
        CLIENT_PROGRAM,
        {"con", "hostsname=127.0.0.1", "port_no=" + std::to_string(Gateway::instance().port()),
         "DSN=demo"},
        {"TERM=xterm", "HOME=" + home.path().string(),
         "XDG_STATE_HOME=" + (home / "state").string(),
         "QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
    program.writeInput("select 6*7 as answer;\n  select 'a\n  b' as c;\n\n$exit;\n");
    const testsupport::ChildProcess::Result result = program.finish(30s);
    EXPECT_EQ(result.status, 0) << result.err;
    // A literal over two lines is refused, as the window refuses it: no
    // request line can carry the line break, and a blank would change it.
    EXPECT_EQ(result.out, "SQL>\nanswer\n42\nSQL>SQL'>SQL>SQL>close\n");
    EXPECT_NE(result.err.find("エラー!"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(home / "state"));
}

#endif

}  // namespace
