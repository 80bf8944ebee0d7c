// The Windows launcher under Wine, with the fake execution component
// registered as an in-process server of a private prefix (or not at all).
// Boxes are seen through Wine's relay channel, the component's calls through
// its log.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/iconv_codec.h"
#include "windows/tests/shared_wine_session.h"

namespace {

using windows::ObservedBox;
using windows::WineRun;
using windows::WineSession;

// The build supplies this folder; the launcher, its variants with other resources, `fake_vm.dll`
// and `system_text.exe` are looked for in it.
const std::filesystem::path kCross = WINDOWS_CROSS_DIR;
const std::filesystem::path kLauncher = kCross / "launcher.exe";

// Registering writes its values under this key, while unregistering deletes its parent
// `kClassRoot`, so that no empty class entry is left for a lookup to find.
constexpr const char* kClassKey =
    R"(HKLM\Software\Classes\CLSID\{3EFB1800-C2A1-11CF-960C-0080C7C2BA87}\InprocServer32)";
constexpr const char* kClassRoot =
    R"(HKLM\Software\Classes\CLSID\{3EFB1800-C2A1-11CF-960C-0080C7C2BA87})";

// These texts are compared byte for byte with what the box received, the two spaces between
// sentences included.
const std::string kText38200 = "The Microsoft virtual machine does not support this application.";
const std::string kText38201 =
    "Unable to start the application.  The Microsoft virtual machine cannot be found.";
const std::string kText38202 = "Unable to start the application.  Unable to locate class file.";
const std::string kText38203 = "Unable to start the application.  Invalid class resource.";
const std::string kText38204 = "Unable to start the application.  No main class specified.";
const std::string kText38205 =
    "Unable to start the application.  You may need to install a newer Microsoft virtual "
    "machine.";

// The value of MB_ICONERROR. An OK-only button set adds 0 to it, so comparing for equality also
// rules out other buttons or flags.
constexpr unsigned kErrorIcon = 0x10;

// The codes whose system texts the cases expect, looked up once in the prefix.
const unsigned long kCodes[] = {0x80040154, 0x80040111, 0x80004002, 0x1,
                                0x80004005, 0x8000FFFF, 1814};

// Splits at line feeds only, so a carriage return would stay in its line. "a\n\nb\n" gives "a", ""
// and "b": the final line feed starts no further line, and an empty text gives an empty vector,
// which the check for an untouched log relies on.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// The session, the system texts and the registration state are static because booting Wine is
// slow; only the log path belongs to a single case. Since the registration outlives a case, a case
// has to call `registerComponent` before it launches anything, whatever ran before it.
class WineLauncher : public testing::Test {
protected:
    // GoogleTest calls this for `WineLauncher` and again for the derived `WineLauncherFailure`.
    // Both use the same static members, so the second call finds `session_` set and returns
    // without looking up the texts again. When it returns early without a session, `SetUp` skips
    // the cases.
    static void SetUpTestSuite() {
        if (session_ != nullptr || !std::filesystem::exists(kLauncher)) {
            return;
        }
        // The fixture holds this pointer without owning it: nothing here deletes the session.
        session_ = windows::sharedWineSession();
        if (session_ == nullptr) {
            return;
        }
        const std::filesystem::path out = session_->folder() / "texts";
        std::vector<std::string> arguments = {WineSession::windowsPath(out)};
        // The codes go out in decimal, 0x80040154 as "2147746132", but are read back below as
        // hexadecimal.
        for (const unsigned long code : kCodes) {
            arguments.push_back(std::to_string(code));
        }
        const WineRun texts = session_->run(kCross / "system_text.exe", arguments);
        ASSERT_EQ(texts.exitStatus, 0);
        std::ifstream in(out);
        // A line of the output is a code, one separator and the text as pairs of hex digits. The
        // extraction stops before the separator, so `hex` still begins with it.
        for (std::string code, hex; in >> code;) {
            std::getline(in, hex);
            std::string text;
            // Starting at 1 skips the separator: " 4F4B" has size 5, so i = 1 takes "4F", i = 3
            // takes "4B" and the result is "OK". A lone carriage return at the end makes no full
            // pair and is dropped. A code with nothing after it gives an empty text, which
            // `failureText` treats as no system text.
            for (std::size_t i = 1; i + 1 < hex.size(); i += 2) {
                text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            }
            systemTexts_[std::stoul(code, nullptr, 16)] = text;
        }
    }
    // Runs before each case. A missing Wine or build shows up as skipped cases and not as
    // failures.
    void SetUp() override {
        if (session_ == nullptr) {
            GTEST_SKIP() << "Wine or the Windows build is not there";
        }
        log_ = session_->folder() / "fake_vm.log";
        // A leftover log would be taken for calls of the coming run. Removing a file that does not
        // exist is no error, so the first case needs no special treatment.
        std::filesystem::remove(log_);
    }

    // Brings the prefix to the wanted state and touches the registry only on a change. The check
    // is more than a saving: `reg delete` fails on a key that is not there, and `WineSession::reg`
    // turns that into an exception.
    static void registerComponent(bool registered) {
        if (registered == registered_) {
            return;
        }
        if (registered) {
            // `/ve` sets the key's default value, where COM looks for the path of an in-process
            // server. `/f` suppresses the question about overwriting, which nobody could answer
            // because standard input is empty.
            session_->reg({"add", kClassKey, "/ve", "/t", "REG_SZ", "/d",
                           WineSession::windowsPath(kCross / "fake_vm.dll"), "/f"});
            // "Both" lets COM create the object directly in the caller's apartment, whichever kind
            // it is, with no proxy in between.
            session_->reg(
                {"add", kClassKey, "/v", "ThreadingModel", "/t", "REG_SZ", "/d", "Both", "/f"});
        } else {
            session_->reg({"delete", kClassRoot, "/f"});
        }
        // Reached only when the registry calls did not throw, so a failed change is tried again by
        // the next case.
        registered_ = registered;
    }

    // Takes the environment by value to add the log's path, in the form a Windows program can
    // open. Without that entry the component would not know the file that `log` reads.
    WineRun launch(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   std::vector<std::string> environment = {}) const {
        environment.push_back("FAKE_VM_LOG=" + WineSession::windowsPath(log_));
        return session_->run(program, arguments, environment);
    }

    // When the component was not loaded there is no file: the stream yields nothing and the result
    // is an empty vector, not an error.
    std::vector<std::string> log() const {
        std::ifstream in(log_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return lines(text.str());
    }

    // A box of ReportFailure: the lead text, then the system's text for
    // `code` after an empty line when the system has one.
    static std::string failureText(const std::string& lead, unsigned long code) {
        // `at` throws for a code that was not looked up, so a code used in a case must also stand
        // in `kCodes`.
        const std::string& system = systemTexts_.at(code);
        return system.empty() ? lead : lead + "\r\n\r\n" + system;
    }

    // Null means that the cases are skipped.
    static WineSession* session_;
    static std::map<unsigned long, std::string> systemTexts_;
    // Mirrors the registry of the prefix. It starts as false because a new prefix does not have
    // the class.
    static bool registered_;
    std::filesystem::path log_;
};

WineSession* WineLauncher::session_ = nullptr;
std::map<unsigned long, std::string> WineLauncher::systemTexts_;
bool WineLauncher::registered_ = false;

// The boxes a run showed, for a failure's message.
std::string describe(const std::vector<ObservedBox>& boxes) {
    // A null text prints as "(null)", which keeps it apart from an empty one: "1 box(es)" followed
    // by "[(null)]" or "[]".
    std::string text = std::to_string(boxes.size()) + " box(es)";
    for (const ObservedBox& box : boxes) {
        text += "\n  [" + box.text.value_or("(null)") + "]";
    }
    return text;
}

// The count is asserted because the checks after it index the first box. A failed assertion leaves
// this helper only, and the calling case goes on to its own checks. A box with null text does not
// equal any expected string, not even an empty one.
void expectOneErrorBox(const WineRun& run, const std::string& text) {
    ASSERT_EQ(run.boxes.size(), 1u) << describe(run.boxes);
    EXPECT_EQ(run.boxes[0].text, text);
    EXPECT_FALSE(run.boxes[0].hasCaption);
    EXPECT_EQ(run.boxes[0].style, kErrorIcon);
}

// 0x80040154 is COM's "class not registered". The empty log shows that the failure came from the
// lookup and that the component was not even loaded.
TEST_F(WineLauncher, WithoutARegisteredComponentTheVmCannotBeFound) {
    registerComponent(false);
    const WineRun run = launch(kLauncher, {"x"});
    ASSERT_FALSE(run.timedOut);
    expectOneErrorBox(run, failureText(kText38201, 0x80040154));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(log().empty());
}

// The arguments cover an equals sign, a space, an empty string and two characters outside ASCII
// that code page 1252 has. The empty one must arrive as an argument of its own, or the count would
// be 3.
TEST_F(WineLauncher, TheApplicationGetsTheMainClassAndTheArgumentsInOrder) {
    registerComponent(true);
    const WineRun run = launch(kLauncher, {"hostsname=gw", "two words", "", "é€"});
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(run.boxes.empty()) << describe(run.boxes);
    EXPECT_EQ(run.exitStatus, 0);
    // The whole log is compared, so the order counts too: the execution object is released before
    // its class factory, and the module is unloaded after both, with no references left.
    const std::vector<std::string> expected = {
        "DllGetClassObject clsid=VmExecution iid=IClassFactory",
        "CreateInstance outer=null iid=IVmExecution",
        "SelectClassSource kind=1 size=8 module=executable resource=1000 container=DNRC/46",
        "RunApplication size=28 reserved=0,0,0 thread=other",
        "class Morvadine",
        "arguments 4",
        "argument hostsname=gw",
        "argument two words",
        "argument ",
        "argument é€",
        "execution object released",
        "class factory released",
        "unloaded with references=0"};
    EXPECT_EQ(log(), expected);
}

// A run that fails somewhere between binding and the end of the run: the
// box it shows (ReportMessage when `code` is 0, else ReportFailure; none
// when `noBox`), its exit status, and whether the execution object was asked
// to run.
struct FailureRow {
    // Names the row in failure messages; the case itself does not check it.
    const char* what;
    const char* program;
    std::vector<std::string> environment;
    std::string lead;
    // With 0 the box holds `lead` alone. Otherwise the system's text follows, so an empty `lead`
    // still leaves the empty line in front of it.
    unsigned long code;
    int exitStatus;
    bool runCalled;
    // When set, `lead` and `code` are not looked at.
    bool noBox = false;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing row would be shown as raw bytes.
void PrintTo(const FailureRow& row, std::ostream* out) {
    *out << row.what;
}

class WineLauncherFailure : public WineLauncher, public testing::WithParamInterface<FailureRow> {};

// Runs one row with the component registered, since even the row without a main class expects
// calls in the log. `environment` picks the way the component fails and `program` the resources of
// the launcher.
TEST_P(WineLauncherFailure, ShowsItsBoxAndExits) {
    const FailureRow& row = GetParam();
    registerComponent(true);
    const WineRun run = launch(kCross / row.program, {"x"}, row.environment);
    ASSERT_FALSE(run.timedOut);
    if (row.noBox) {
        EXPECT_TRUE(run.boxes.empty()) << describe(run.boxes);
    } else {
        expectOneErrorBox(run, row.code == 0 ? row.lead : failureText(row.lead, row.code));
    }
    EXPECT_EQ(run.exitStatus, row.exitStatus);
    const std::vector<std::string> calls = log();
    // `rfind` with position 0 tests for a prefix, because the logged line goes on with the size
    // and other fields.
    const bool ran = std::any_of(calls.begin(), calls.end(), [](const std::string& line) {
        return line.rfind("RunApplication", 0) == 0;
    });
    EXPECT_EQ(ran, row.runCalled);
    // Whatever failed, the launcher released all it was given.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "unloaded with references=0");
}

// The exit status follows the sign of the result and not the box: S_FALSE from `CreateInstance`
// shows a box and still exits with 0, while negative results exit with 1. The cases are named by
// index because the descriptions contain spaces, which test names may not.
INSTANTIATE_TEST_SUITE_P(
    Rows, WineLauncherFailure,
    testing::Values(
        FailureRow{"class object refused",
                   "launcher.exe",
                   {"FAKE_VM=no-class"},
                   kText38201,
                   0x80040111,
                   1,
                   false},
        FailureRow{"CreateInstance fails",
                   "launcher.exe",
                   {"FAKE_VM=create-fail"},
                   kText38200,
                   0x80004002,
                   1,
                   false},
        // S_FALSE is not S_OK, but not negative either.
        FailureRow{"CreateInstance S_FALSE",
                   "launcher.exe",
                   {"FAKE_VM=create-false"},
                   kText38200,
                   0x1,
                   0,
                   false},
        FailureRow{"class source S_FALSE",
                   "launcher.exe",
                   {"FAKE_VM=select-false"},
                   kText38205,
                   0,
                   0,
                   false},
        FailureRow{"class source refused",
                   "launcher.exe",
                   {"FAKE_VM=select-fail"},
                   kText38203,
                   0x80004005,
                   1,
                   false},
        FailureRow{
            "main class not found", "launcher.exe", {"FAKE_VM=not-found"}, kText38202, 0, 1, true},
        FailureRow{"error object",
                   "launcher.exe",
                   {"FAKE_VM=error", "FAKE_VM_DESCRIPTION=Boom\r\n\tat Client.main"},
                   "Boom\r\n\tat Client.main",
                   0,
                   1,
                   true},
        FailureRow{"negative result", "launcher.exe", {"FAKE_VM=fail"}, "", 0x8000FFFF, 1, true},
        // An error object decides, whatever the result says.
        FailureRow{"error object with S_OK",
                   "launcher.exe",
                   {"FAKE_VM=error-ok", "FAKE_VM_DESCRIPTION=Stopped"},
                   "Stopped",
                   0,
                   1,
                   true},
        FailureRow{"description fails",
                   "launcher.exe",
                   {"FAKE_VM=description-fails"},
                   "",
                   0,
                   1,
                   true,
                   true},
        FailureRow{"ran with S_FALSE", "launcher.exe", {"FAKE_VM=ran-false"}, "", 0, 0, true, true},
        FailureRow{"no main-class resource",
                   "launcher_no_main_class.exe",
                   {},
                   kText38204,
                   1814,
                   1,
                   false}),
    [](const auto& info) { return std::to_string(info.index); });

// The upper limit of the size. The name that arrives has 1023 letters, one fewer than the resource
// has bytes, which leaves room for a terminating zero.
TEST_F(WineLauncher, AMainClassResourceOf1024BytesIsRead) {
    registerComponent(true);
    const WineRun run = launch(kCross / "launcher_main_class_1024.exe", {});
    EXPECT_TRUE(run.boxes.empty()) << describe(run.boxes);
    EXPECT_EQ(run.exitStatus, 0);
    const std::vector<std::string> calls = log();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "class " + std::string(1023, 'M')),
              calls.end());
    // Only the program name: no argument array at all.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "arguments 0 (null array)"), calls.end());
}

// One byte over the limit. Only the start of the box's text is compared, so `expectOneErrorBox`,
// which wants the full text, does not fit here.
TEST_F(WineLauncher, AMainClassResourceOf1025BytesIsRefused) {
    registerComponent(true);
    const WineRun run = launch(kCross / "launcher_main_class_1025.exe", {});
    ASSERT_EQ(run.boxes.size(), 1u) << describe(run.boxes);
    // The system text, if any, is that of whatever last error the resource
    // calls left: none of them fails.
    EXPECT_EQ(run.boxes[0].text.value_or("").rfind(kText38204, 0), 0u) << describe(run.boxes);
    EXPECT_EQ(run.exitStatus, 1);
    const std::vector<std::string> calls = log();
    // The refusal has to come before the application is started, so no such call may be logged.
    EXPECT_EQ(
        std::count_if(calls.begin(), calls.end(),
                      [](const std::string& line) { return line.rfind("RunApplication", 0) == 0; }),
        0);
}

// Under a Japanese locale the ANSI code page is 932: the arguments arrive as
// its bytes and the description leaves in them. A backslash and a tilde stay
// themselves, as paths need.
TEST_F(WineLauncher, ArgumentsAndTheDescriptionInCodePage932) {
    registerComponent(true);
    const std::vector<std::string> japanese = {"LANG=ja_JP.UTF-8", "LC_ALL=ja_JP.UTF-8"};
    const WineRun run = launch(kLauncher, {"日本語", "ｶﾀｶﾅ", "C:\\dir~x"}, japanese);
    EXPECT_TRUE(run.boxes.empty()) << describe(run.boxes);
    EXPECT_EQ(run.exitStatus, 0);
    const std::vector<std::string> calls = log();
    // Written in UTF-8 like the rest of this source, so the log must hold the arguments converted
    // back from the code page.
    const std::vector<std::string> expected = {"arguments 3", "argument 日本語", "argument ｶﾀｶﾅ",
                                               "argument C:\\dir~x"};
    const auto first = std::find(calls.begin(), calls.end(), expected[0]);
    ASSERT_NE(first, calls.end());
    // Compares the four lines from the count onwards, leaving out the calls before and the
    // releases after them.
    EXPECT_EQ(std::vector<std::string>(first, first + 4), expected);

    // The copy keeps the Japanese locale, and with it code page 932, for the second run.
    std::vector<std::string> failing = japanese;
    failing.push_back("FAKE_VM=error");
    failing.push_back("FAKE_VM_DESCRIPTION=接続できません");
    const WineRun error = launch(kLauncher, {}, failing);
    // The relay channel reports the bytes handed to MessageBoxA, which are in the code page. The
    // expected text is therefore converted from UTF-8 before comparing.
    std::string cp932;
    ASSERT_TRUE(base::TextCodec(base::TextCodec::Direction::FromUtf8, "CP932")
                    .convert("接続できません", cp932)
                    .ok());
    expectOneErrorBox(error, cp932);
    EXPECT_EQ(error.exitStatus, 1);
}

}  // namespace
