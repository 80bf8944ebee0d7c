#include "line_editor.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <histedit.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/charset.h"
#include "base/errno_text.h"
#include "base/iconv_codec.h"
#include "base/unique_fd.h"
#include "client/connection/wire_text.h"
#include "client/session/sql_text.h"

namespace sqlclient {
namespace {

constexpr const char* kLibeditFile = "libedit.so.2";

// libedit, opened when the first editor is made: only a console at a terminal edits lines, so
// a window, or a console on pipes, never loads it (nor the terminal libraries it needs).
struct Libedit {
    decltype(&::el_init) el_init = nullptr;
    decltype(&::el_end) el_end = nullptr;
    decltype(&::el_set) el_set = nullptr;
    decltype(&::el_wset) el_wset = nullptr;
    decltype(&::el_get) el_get = nullptr;
    decltype(&::el_gets) el_gets = nullptr;
    decltype(&::el_source) el_source = nullptr;
    decltype(&::el_line) el_line = nullptr;
    decltype(&::el_cursor) el_cursor = nullptr;
    decltype(&::el_insertstr) el_insertstr = nullptr;
    decltype(&::el_push) el_push = nullptr;
    decltype(&::history_init) history_init = nullptr;
    decltype(&::history_end) history_end = nullptr;
    decltype(&::history) history = nullptr;
    // Why libedit cannot be used; empty when it can.
    std::string failure;
};

template <class Function>
void resolve(void* library, const char* name, Function& function, std::string& failure) {
    void* const symbol = library != nullptr ? ::dlsym(library, name) : nullptr;
    if (symbol == nullptr && failure.empty()) {
        failure = std::string(kLibeditFile) + " has no " + name;
    }
    function = reinterpret_cast<Function>(symbol);
}

Libedit openLibedit() {
    Libedit lib;
    void* const library = ::dlopen(kLibeditFile, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // glibc keeps dlerror's message per thread.
        const char* reason = ::dlerror();  // NOLINT(concurrency-mt-unsafe)
        lib.failure = reason != nullptr ? reason : kLibeditFile;
        return lib;
    }
    resolve(library, "el_init", lib.el_init, lib.failure);
    resolve(library, "el_end", lib.el_end, lib.failure);
    resolve(library, "el_set", lib.el_set, lib.failure);
    resolve(library, "el_wset", lib.el_wset, lib.failure);
    resolve(library, "el_get", lib.el_get, lib.failure);
    resolve(library, "el_gets", lib.el_gets, lib.failure);
    resolve(library, "el_source", lib.el_source, lib.failure);
    resolve(library, "el_line", lib.el_line, lib.failure);
    resolve(library, "el_cursor", lib.el_cursor, lib.failure);
    resolve(library, "el_insertstr", lib.el_insertstr, lib.failure);
    resolve(library, "el_push", lib.el_push, lib.failure);
    resolve(library, "history_init", lib.history_init, lib.failure);
    resolve(library, "history_end", lib.history_end, lib.failure);
    resolve(library, "history", lib.history, lib.failure);
    return lib;
}

// Opened once per process, on first use; stays open.
const Libedit& edit() {
    static const Libedit lib = openLibedit();
    return lib;
}

constexpr int kHistoryEntries = 500;
// The name libedit gives the client in ~/.editrc ("sqlclient:bind ...").
constexpr const char* kProgramName = "sqlclient";

// What libedit's callbacks reach through the editor's client data.
struct Callbacks {
    std::string prompt;  // in the locale's set
    bool interrupted = false;
};

Callbacks& callbacksOf(EditLine* editLine) {
    void* data = nullptr;
    edit().el_get(editLine, EL_CLIENTDATA, &data);
    return *static_cast<Callbacks*>(data);
}

char* promptOf(EditLine* editLine) {
    return callbacksOf(editLine).prompt.data();
}

// Ctrl-C: marks the read as interrupted, shows "^C" after the text typed, as
// the terminal itself would, and ends the line with the line feed that it
// puts back into the input (read's caller drops the line).
unsigned char interruptLine(EditLine* editLine, int /*key*/) {
    callbacksOf(editLine).interrupted = true;
    const LineInfo* line = edit().el_line(editLine);
    edit().el_cursor(editLine, static_cast<int>(line->lastchar - line->cursor));
    edit().el_insertstr(editLine, "^C");
    edit().el_push(editLine, "\n");
    return CC_REFRESH;
}

constexpr int control(char key) {
    return key & 0x1F;
}

// Ctrl-Z and Ctrl-Backslash: the terminal generates no signal while a line is edited
// (so that Ctrl-C reaches interruptLine), so these raise theirs themselves,
// with the terminal in its own mode meanwhile.
unsigned char raiseSignal(EditLine* editLine, int key) {
    edit().el_set(editLine, EL_PREP_TERM, 0);
    std::raise(key == control('Z') ? SIGTSTP : SIGQUIT);
    edit().el_set(editLine, EL_PREP_TERM, 1);
    return CC_REDISPLAY;
}

// A locale for the character type (the rest as the process has it), owned;
// libedit converts between bytes and characters with the calling thread's
// locale. `name` "" is the environment's choice.
class CharacterLocale {
public:
    explicit CharacterLocale(const char* name) {
        locale_t base = ::duplocale(LC_GLOBAL_LOCALE);
        if (base == nullptr) {
            return;
        }
        locale_ = ::newlocale(LC_CTYPE_MASK, name, base);
        if (locale_ == nullptr) {
            locale_ = base;  // the environment names no installed locale
        }
    }
    ~CharacterLocale() noexcept {
        if (locale_ != nullptr) {
            ::freelocale(locale_);
        }
    }
    CharacterLocale(const CharacterLocale&) = delete;
    CharacterLocale& operator=(const CharacterLocale&) = delete;

    locale_t get() const noexcept { return locale_; }

private:
    locale_t locale_ = nullptr;
};

// Puts the calling thread in `locale` while it lives.
class ThreadLocale {
public:
    explicit ThreadLocale(locale_t locale)
        : previous_(locale != nullptr ? ::uselocale(locale) : nullptr) {}
    ~ThreadLocale() noexcept {
        if (previous_ != nullptr) {
            ::uselocale(previous_);
        }
    }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

private:
    locale_t previous_;
};

// Makes `folder` and the folders missing above it, each 0700; 0 or an errno.
int makeFolders(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        return 0;
    }
    int error = errno;
    if (error == ENOENT && folder.has_parent_path() && folder.parent_path() != folder) {
        error = makeFolders(folder.parent_path());
        if (error != 0) {
            return error;
        }
        return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
    }
    if (error == EEXIST) {
        struct stat status {};
        return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    }
    return error;
}

// What libedit could not decode in a history file's content, or nullopt when every escape
// in it is one that libedit writes and reads back. libedit's loader copies a line whose
// escape it cannot decode without ending the copy, reading past it in memory, so a file is
// checked before libedit sees it. The check takes the escapes its writer makes (a doubled
// backslash, octal digits, the meta and control forms, the C letters) and refuses the rest.
std::optional<std::string> undecodableEscape(std::string_view content) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c == '\n') {
            ++line;
            continue;
        }
        if (c != '\\') {
            continue;
        }
        const auto at = [&content](std::size_t k) {
            return k < content.size() && content[k] != '\n' ? content[k] : '\n';
        };
        const char next = at(i + 1);
        bool known = false;
        if (next == 'M' && (at(i + 2) == '-' || at(i + 2) == '^') && at(i + 3) != '\n') {
            i += 3;
            known = true;
        } else if (next == '^' && at(i + 2) != '\n') {
            i += 2;
            known = true;
        } else if ((next >= '0' && next <= '7') || next == '\\' ||
                   std::string_view("nrbavtfsE").find(next) != std::string_view::npos) {
            i += 1;
            known = true;
        }
        if (!known) {
            return "line " + std::to_string(line) + " holds an escape that libedit cannot read";
        }
    }
    return std::nullopt;
}

}  // namespace

struct LineEditor::State {
    State(const std::string& charset, std::filesystem::path historyFile,
          std::ostream& diagnosticsStream)
        : encoder(base::TextCodec::Direction::FromUtf8, charset),
          decoder(base::TextCodec::Direction::ToUtf8, charset),
          path(std::move(historyFile)),
          diagnostics(diagnosticsStream),
          fileLocale(base::isUtf8Charset(charset) ? "" : "C") {}
    ~State() {
        if (editLine != nullptr) {
            edit().el_end(editLine);
        }
        if (history != nullptr) {
            edit().history_end(history);
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void loadHistory();
    void saveHistory();
    // The one message about the history file; the file is left alone after it.
    void giveUpHistory(const std::string& what, const std::string& why);

    base::TextCodec encoder;
    base::TextCodec decoder;
    std::filesystem::path path;
    std::ostream& diagnostics;
    CharacterLocale locale{""};
    // The locale the history file is read and written in. libedit escapes a
    // line by characters but reads the escapes back by bytes: fine in UTF-8,
    // whose bytes past ASCII are never ASCII, but a Shift_JIS character whose
    // second byte is a backslash would be split. Other sets are escaped byte
    // by byte.
    CharacterLocale fileLocale;
    Callbacks callbacks;
    History* history = nullptr;
    EditLine* editLine = nullptr;
    bool saving = true;
};

void LineEditor::State::giveUpHistory(const std::string& what, const std::string& why) {
    saving = false;
    diagnostics << "エラー!the history file " << path.string() << " " << what << ": " << why
                << "; the lines of this session are not kept" << std::endl;
}

void LineEditor::State::loadHistory() {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            giveUpHistory("could not be read", base::errnoText(errno));
        }
        return;  // no history yet: the first line entered makes the file
    }
    if (!S_ISREG(status.st_mode)) {
        giveUpHistory("could not be read",
                      base::errnoText(S_ISDIR(status.st_mode) ? EISDIR : EINVAL));
        return;
    }
    if (status.st_size == 0) {
        return;
    }
    if (::access(path.c_str(), R_OK) != 0) {
        giveUpHistory("could not be read", base::errnoText(errno));
        return;
    }
    std::string content;
    {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream read;
        read << file.rdbuf();
        if (!file) {
            giveUpHistory("could not be read", base::errnoText(errno));
            return;
        }
        content = std::move(read).str();
    }
    // A file in another format, or one damaged, is left as it is: writing
    // ours over it would lose what it holds.
    if (const std::optional<std::string> problem = undecodableEscape(content)) {
        giveUpHistory("could not be read", *problem);
        return;
    }
    const ThreadLocale scoped(fileLocale.get());
    HistEvent event{};
    if (edit().history(history, &event, H_LOAD, path.c_str()) < 0) {
        giveUpHistory("could not be read", "it is not a history file of libedit");
    }
}

void LineEditor::State::saveHistory() {
    if (!saving) {
        return;
    }
    // Written beside the file and then renamed over it, so that a failed
    // write leaves the earlier history whole.
    if (const int error = makeFolders(path.parent_path()); error != 0) {
        giveUpHistory("could not be written", base::errnoText(error));
        return;
    }
    std::string temporary = path.string() + ".XXXXXX";
    base::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));  // made 0600
    if (!fd) {
        giveUpHistory("could not be written", base::errnoText(errno));
        return;
    }
    std::FILE* file = ::fdopen(fd.get(), "w");
    if (file == nullptr) {
        const int error = errno;
        ::unlink(temporary.c_str());
        giveUpHistory("could not be written", base::errnoText(error));
        return;
    }
    fd.release();
    const ThreadLocale scoped(fileLocale.get());
    HistEvent event{};
    errno = 0;
    int error =
        edit().history(history, &event, H_SAVE_FP, file) < 0 ? (errno != 0 ? errno : EIO) : 0;
    if (std::fclose(file) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        giveUpHistory("could not be written", base::errnoText(error));
    }
}

LineEditor::LineEditor(Terminal terminal, const std::string& charset, std::filesystem::path history,
                       std::ostream& diagnostics)
    : state_(std::make_unique<State>(charset, std::move(history), diagnostics)) {
    if (!edit().failure.empty()) {
        throw std::runtime_error("the line editor could not be set up: " + edit().failure);
    }
    State& state = *state_;
    const ThreadLocale scoped(state.locale.get());
    state.history = edit().history_init();
    state.editLine = edit().el_init(kProgramName, terminal.in, terminal.out, terminal.err);
    if (state.history == nullptr || state.editLine == nullptr) {
        throw std::runtime_error("the line editor could not be set up: " + base::errnoText(errno));
    }
    HistEvent event{};
    edit().history(state.history, &event, H_SETSIZE, kHistoryEntries);
    edit().history(state.history, &event, H_SETUNIQUE, 1);

    EditLine* editLine = state.editLine;
    edit().el_set(editLine, EL_CLIENTDATA, &state.callbacks);
    edit().el_set(editLine, EL_EDITOR, "emacs");
    edit().el_set(editLine, EL_PROMPT, &promptOf);
    edit().el_set(editLine, EL_HIST, edit().history, state.history);
    // Ctrl-C is a key while a line is edited, not a signal.
    edit().el_set(editLine, EL_SETTY, "-d", "-isig", nullptr);
    // Named in wide text: libedit keeps these names as given, where the narrow
    // call would copy them and never free the copies.
    edit().el_wset(editLine, EL_ADDFN, L"sqlclient-interrupt", L"Drop the pending statement",
                   &interruptLine);
    edit().el_wset(editLine, EL_ADDFN, L"sqlclient-signal", L"Suspend or quit", &raiseSignal);
    edit().el_source(editLine, nullptr);
    // Bound after the user's settings, which may have chosen vi (whose
    // command mode has a map of its own).
    edit().el_set(editLine, EL_BIND, "^C", "sqlclient-interrupt", nullptr);
    edit().el_set(editLine, EL_BIND, "-a", "^C", "sqlclient-interrupt", nullptr);
    edit().el_set(editLine, EL_BIND, "^Z", "sqlclient-signal", nullptr);
    edit().el_set(editLine, EL_BIND, "^\\", "sqlclient-signal", nullptr);
    if (state.path.empty()) {
        state.saving = false;
        diagnostics << "エラー!no folder for the history file: neither XDG_STATE_HOME nor HOME "
                       "names one; the lines of this session are not kept"
                    << std::endl;
    } else {
        state.loadHistory();
    }
}

LineEditor::~LineEditor() = default;

std::unique_ptr<LineEditor> LineEditor::forStandardTerminal(std::ostream& diagnostics) {
    if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0) {
        return nullptr;
    }
    // Read on the run thread while no other thread changes the environment.
    const char* stateHome = std::getenv("XDG_STATE_HOME");  // NOLINT(concurrency-mt-unsafe)
    const char* home = std::getenv("HOME");                 // NOLINT(concurrency-mt-unsafe)
    if (!edit().failure.empty()) {
        diagnostics << "エラー!the line editor is not available (" << edit().failure
                    << "); lines are read without editing or history" << std::endl;
        return nullptr;
    }
    return std::make_unique<LineEditor>(Terminal{stdin, stdout, stderr}, base::localeCharset(),
                                        historyPath(stateHome, home), diagnostics);
}

LineEditor::Input LineEditor::read(const std::string& prompt) {
    State& state = *state_;
    state.callbacks.prompt.clear();
    encodeForWire(state.encoder, prompt, state.callbacks.prompt);
    state.callbacks.interrupted = false;

    int count = 0;
    const char* line = nullptr;
    {
        const ThreadLocale scoped(state.locale.get());
        errno = 0;
        line = edit().el_gets(state.editLine, &count);
    }
    const int error = errno;
    if (state.callbacks.interrupted) {
        return {Outcome::Interrupted, {}};
    }
    if (line == nullptr || count <= 0) {
        if (count < 0 && error != 0) {
            return {Outcome::Failed, base::errnoText(error)};
        }
        return {Outcome::Ended, {}};
    }
    std::string_view raw(line, static_cast<std::size_t>(count));
    if (!raw.empty() && raw.back() == '\n') {
        raw.remove_suffix(1);
    }
    Input input{Outcome::Line, {}};
    decodeFromWire(state.decoder, raw, input.text);
    return input;
}

void LineEditor::remember(const std::string& entry) {
    if (trim(entry).empty()) {
        return;
    }
    State& state = *state_;
    std::string encoded;
    encodeForWire(state.encoder, entry, encoded);
    const ThreadLocale scoped(state.locale.get());
    HistEvent event{};
    edit().history(state.history, &event, H_ENTER, encoded.c_str());
    state.saveHistory();
}

std::filesystem::path historyPath(const char* stateHome, const char* home) {
    const auto absolute = [](const char* folder) { return folder != nullptr && folder[0] == '/'; };
    std::filesystem::path folder;
    if (absolute(stateHome)) {
        folder = stateHome;
    } else if (absolute(home)) {
        folder = std::filesystem::path(home) / ".local" / "state";
    } else {
        return {};
    }
    return folder / "sqlclient" / "history";
}

}  // namespace sqlclient
