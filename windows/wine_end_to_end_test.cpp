// The Windows launcher under Wine, with the fake execution component
// registered as an in-process server of a private prefix (or not at all).
// Boxes are seen through Wine's relay channel, the component's calls through
// its log.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "windows/wine_session.h"

namespace {

using windows::ObservedBox;
using windows::WineRun;
using windows::WineSession;

// Comes from the build and holds both the programs under test and the fake component.
const std::filesystem::path kCross = WINDOWS_CROSS_DIR;
const std::filesystem::path kLauncher = kCross / "launcher.exe";

// The server's path and threading model go under this key. Removal uses `kClassRoot` above it,
// which takes the subkey along.
constexpr const char* kClassKey =
    R"(HKLM\Software\Classes\CLSID\{3EFB1800-C2A1-11CF-960C-0080C7C2BA87}\InprocServer32)";
constexpr const char* kClassRoot =
    R"(HKLM\Software\Classes\CLSID\{3EFB1800-C2A1-11CF-960C-0080C7C2BA87})";

// Compared exactly, so the double spaces between the sentences are part of the expectation.
const std::string kText38200 = "The Microsoft virtual machine does not support this application.";
const std::string kText38201 =
    "Unable to start the application.  The Microsoft virtual machine cannot be found.";
const std::string kText38202 = "Unable to start the application.  Unable to locate class file.";
const std::string kText38203 = "Unable to start the application.  Invalid class resource.";
const std::string kText38204 = "Unable to start the application.  No main class specified.";
const std::string kText38205 =
    "Unable to start the application.  You may need to install a newer Microsoft virtual "
    "machine.";

// MB_ICONERROR with the plain OK button, which contributes 0.
constexpr unsigned kErrorIcon = 0x10;

// The codes whose system texts the cases expect, looked up once in the prefix.
const unsigned long kCodes[] = {0x80040154, 0x80040111, 0x80004002, 0x1,
                                0x80004005, 0x8000FFFF, 1814};

// A final line feed adds no empty line, and empty input gives no lines at all. Empty lines in the
// middle are kept, so the log can be compared line by line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// The cases share one prefix, and what a case registers stays for the next. They can still run in
// any order, because each states the registration it needs before launching.
class WineLauncher : public testing::Test {
protected:
    // Runs once before the first case. Without Wine or the launcher it leaves `session_` null,
    // which `SetUp` turns into skips.
    static void SetUpTestSuite() {
        if (!WineSession::available() || !std::filesystem::exists(kLauncher)) {
            return;
        }
        session_ = std::make_unique<WineSession>();
        const std::filesystem::path out = session_->folder() / "texts";
        std::vector<std::string> arguments = {WineSession::windowsPath(out)};
        // Sent in decimal: 0x1 goes out as "1" and 0x80004005 as "2147500037". The program's
        // output is parsed as hexadecimal instead.
        for (const unsigned long code : kCodes) {
            arguments.push_back(std::to_string(code));
        }
        const WineRun texts = session_->run(kCross / "system_text.exe", arguments);
        ASSERT_EQ(texts.exitStatus, 0);
        std::ifstream in(out);
        // Reading the code leaves the separator at the front of `hex`, which is why the pairs
        // below start at index 1. From " 4869" come the bytes 0x48 and 0x69, "Hi".
        for (std::string code, hex; in >> code;) {
            std::getline(in, hex);
            std::string text;
            for (std::size_t i = 1; i + 1 < hex.size(); i += 2) {
                text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            }
            // The key is the numeric code, so it does not matter how the output pads or
            // capitalises it.
            systemTexts_[std::stoul(code, nullptr, 16)] = text;
        }
    }
    // Destroys the session with the suite, which stops the wineserver and removes the prefix while
    // the test program is still running normally.
    static void TearDownTestSuite() { session_.reset(); }

    void SetUp() override {
        if (session_ == nullptr) {
            GTEST_SKIP() << "Wine or the Windows build is not there";
        }
        log_ = session_->folder() / "fake_vm.log";
        // Makes an absent log mean that this run did not load the component, and not that an
        // earlier one did.
        std::filesystem::remove(log_);
    }

    // Does nothing when the state already fits. In particular, asking for an unregistered
    // component in a fresh prefix must not reach `reg delete`, which fails on a missing key and
    // would throw.
    static void registerComponent(bool registered) {
        if (registered == registered_) {
            return;
        }
        if (registered) {
            // Stores the library's path as the default value of the key, in the Windows form that
            // the loader inside the prefix understands.
            session_->reg({"add", kClassKey, "/ve", "/t", "REG_SZ", "/d",
                           WineSession::windowsPath(kCross / "fake_vm.dll"), "/f"});
            session_->reg(
                {"add", kClassKey, "/v", "ThreadingModel", "/t", "REG_SZ", "/d", "Both", "/f"});
        } else {
            session_->reg({"delete", kClassRoot, "/f"});
        }
        // Updated last, so that an exception from `reg` leaves the recorded state unchanged.
        registered_ = registered;
    }

    // Adds the log's path to the caller's entries; `log` reads the same file afterwards through
    // its path on this machine.
    WineRun launch(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   std::vector<std::string> environment = {}) const {
        environment.push_back("FAKE_VM_LOG=" + WineSession::windowsPath(log_));
        return session_->run(program, arguments, environment);
    }

    // A missing file reads as no lines, which is how a case sees that the component was not
    // called.
    std::vector<std::string> log() const {
        std::ifstream in(log_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return lines(text.str());
    }

    // A box of ReportFailure: the lead text, then the system's text for
    // `code` after an empty line when the system has one.
    static std::string failureText(const std::string& lead, unsigned long code) {
        // Throws for a code outside `kCodes`, since no text was fetched for it.
        const std::string& system = systemTexts_.at(code);
        return system.empty() ? lead : lead + "\r\n\r\n" + system;
    }

    // Owns the prefix. Null outside the suite and when Wine or the build is missing.
    static std::unique_ptr<WineSession> session_;
    static std::map<unsigned long, std::string> systemTexts_;
    // What the registry of the prefix currently holds, as far as `registerComponent` changed it.
    static bool registered_;
    std::filesystem::path log_;
};

std::unique_ptr<WineSession> WineLauncher::session_;
std::map<unsigned long, std::string> WineLauncher::systemTexts_;
bool WineLauncher::registered_ = false;

// The boxes a run showed, for a failure's message.
std::string describe(const std::vector<ObservedBox>& boxes) {
    std::string text = std::to_string(boxes.size()) + " box(es)";
    for (const ObservedBox& box : boxes) {
        // Marks a null text as "(null)" so that it differs from an empty box.
        text += "\n  [" + box.text.value_or("(null)") + "]";
    }
    return text;
}

// Stops at a wrong count, because reading the first of no boxes would be undefined. The caller
// continues after such a stop.
void expectOneErrorBox(const WineRun& run, const std::string& text) {
    ASSERT_EQ(run.boxes.size(), 1u) << describe(run.boxes);
    EXPECT_EQ(run.boxes[0].text, text);
    EXPECT_FALSE(run.boxes[0].hasCaption);
    EXPECT_EQ(run.boxes[0].style, kErrorIcon);
}

// The launcher must report COM's "class not registered", 0x80040154, with the system's own text
// after the lead. An empty log confirms that no component code ran.
TEST_F(WineLauncher, WithoutARegisteredComponentTheVmCannotBeFound) {
    registerComponent(false);
    const WineRun run = launch(kLauncher, {"x"});
    ASSERT_FALSE(run.timedOut);
    expectOneErrorBox(run, failureText(kText38201, 0x80040154));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(log().empty());
}

// Checks that spaces, an empty argument and characters beyond ASCII survive the way through the
// command line, and that no box appears.
TEST_F(WineLauncher, TheApplicationGetsTheMainClassAndTheArgumentsInOrder) {
    registerComponent(true);
    const WineRun run = launch(kLauncher, {"hostsname=gw", "two words", "", "é€"});
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(run.boxes.empty()) << describe(run.boxes);
    EXPECT_EQ(run.exitStatus, 0);
    // Comparing the complete log fixes the order of calls as well: binding, class source, run,
    // then the releases from the inner object outwards, and unloading with no references left.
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

}  // namespace
