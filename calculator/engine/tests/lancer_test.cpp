/*
 * Starts real shell scripts through Noyau's launchers and ProgramStarter, then checks what the
 * scripts saw and what the engine remembered. Launching does not wait for the program, so a script
 * leaves a line in a file of the temporary working directory and the test polls for it. A
 * successful start stores the path in the engine and in morvadine.ini; a failed one changes
 * neither and prints a message on standard error. Windows programs are tested with a script that
 * plays the part of wine, found through a temporarily replaced PATH.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "noyau.h"
#include "program_starter.h"
#include "test_support.h"
#include "testing/scoped_environment.h"

namespace {

using engine::ProgramStarter;
using engine_test::readFile;
using engine_test::StreamCapture;
using engine_test::WorkingDirectory;
using engine_test::writeFile;
using testsupport::ScopedEnvironment;
namespace fs = std::filesystem;

using Getter = std::string (Noyau::*)() const;
using Lancer = void (Noyau::*)(const std::string&);

// Polls until `done` holds, for at most ten seconds; returns at once when it does.
bool eventually(const std::function<bool()>& done) {
    // The steady clock is not moved by changes to the system time, so the limit holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The permissions replace the old ones. A script needs read permission as well as execute, because
// its interpreter opens the file.
void makeExecutable(const fs::path& path, const std::string& content) {
    writeFile(path, content);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// What a started tool saw: its process id, its argument count, a variable of
// the environment and its working directory, one line written at once.
struct Record {
    std::string pid;
    std::string argumentCount;
    std::string mark;
    std::string workingDirectory;
};

// The shell creates the output file before printf fills it, so a reader may find it empty; the
// final line end tells that the record is complete. The relative name also makes the file land in
// the directory the tool inherited.
const char kRecordingTool[] =
    "#!/bin/sh\n"
    "printf '%s|%s|%s|%s\\n' \"$$\" \"$#\" \"$NOYAU_TEST_MARK\" \"$(pwd -P)\" > started\n";

class LancerTest : public ::testing::Test {
protected:
    // Waits for the recording tool's line in the working directory.
    Record startedRecord() {
        std::string line;
        const bool written = eventually([&] {
            line = readFile(dir_.path() / "started");
            return !line.empty() && line.back() == '\n';
        });
        // Not an assertion, because those cannot be used in a function that returns a value.
        EXPECT_TRUE(written) << "the tool did not start";
        Record record;
        // Same order as the fields in the tool's printf.
        std::string* parts[] = {&record.pid, &record.argumentCount, &record.mark,
                                &record.workingDirectory};
        size_t at = 0;
        for (std::string* part : parts) {
            const size_t end = line.find_first_of("|\n", at);
            *part = line.substr(at, end - at);
            // For "12|0|x|/tmp" and a line end, the parts start at 0, 3, 5 and 7. If the line is
            // empty, end is npos and adding 1 wraps to 0, so substr stays in range and the parts
            // are empty.
            at = end + 1;
        }
        return record;
    }

    // The variable is set before any tool starts, because a child receives the environment as it
    // is at that moment.
    WorkingDirectory dir_;
    ScopedEnvironment mark_{"NOYAU_TEST_MARK", "hérité"};
    StreamCapture out_{std::cout};
    StreamCapture err_{std::cerr};
};

// One launcher with the getter and the settings key that belong to it, so that the same tests run
// on each of the three and a mix-up between them shows.
struct Tool {
    const char* name;
    Lancer lancer;
    Getter getter;
    const char* key;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Tool& c, std::ostream* os) {
    *os << c.name;
}

class LancerTool : public LancerTest, public ::testing::WithParamInterface<Tool> {};

TEST_P(LancerTool, StartsTheProgramThenRemembersItsPath) {
    const std::string tool = (dir_.path() / "outil.sh").string();
    makeExecutable(tool, kRecordingTool);
    Noyau noyau;
    (noyau.*GetParam().lancer)(tool);

    const Record record = startedRecord();
    EXPECT_EQ(record.argumentCount, "0");
    EXPECT_EQ(record.mark, "hérité");
    // The tool prints its directory with links resolved, so the expected path must be resolved
    // too.
    EXPECT_EQ(record.workingDirectory, fs::canonical(dir_.path()).string());
    EXPECT_EQ((noyau.*GetParam().getter)(), tool);
    // The line end is part of the search, which rules out a longer or altered path.
    EXPECT_NE(readFile("morvadine.ini").find(std::string(GetParam().key) + tool + "\n"),
              std::string::npos);
    EXPECT_EQ(err_.text(), "");
}

// The launcher turns the exception from ProgramStarter into a message; the caller sees no
// exception. The .exe name plays no role, since the choice of wine rests on the file's first bytes
// and this file cannot be opened.
TEST_P(LancerTool, MissingProgramChangesNothing) {
    Noyau noyau;
    const std::string absent = (dir_.path() / "absent.exe").string();
    (noyau.*GetParam().lancer)(absent);
    EXPECT_EQ((noyau.*GetParam().getter)(), "");
    EXPECT_FALSE(fs::exists("morvadine.ini"));
    EXPECT_NE(err_.text().find(absent), std::string::npos) << err_.text();
    EXPECT_NE(err_.text().find("No such file or directory"), std::string::npos) << err_.text();
}

INSTANTIATE_TEST_SUITE_P(
    Tools, LancerTool,
    ::testing::Values(Tool{"Dvd2avi", &Noyau::lancerDVD2AVI, &Noyau::getDVD2AVI, "DVD2AVI="},
                      Tool{"Virtualdub", &Noyau::lancerVirtualdub, &Noyau::getVirtualdub,
                           "VIRTUALDUB="},
                      Tool{"AvsTool", &Noyau::lancerAVSTool, &Noyau::getAVSTool, "AVSTOOL="}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LancerTest, StartedProgramIsReapedOnceItEnds) {
    const std::string tool = (dir_.path() / "outil.sh").string();
    makeExecutable(tool, kRecordingTool);
    // Called directly because the launchers return nothing and the process id is needed here.
    const int pid = ProgramStarter::start(tool);
    // The interpreter takes over the process that was started, so the shell's own id equals the
    // returned one.
    EXPECT_EQ(startedRecord().pid, std::to_string(pid));
    // A zombie keeps its /proc entry until its parent collects it.
    const fs::path entry = "/proc/" + std::to_string(pid);
    // A background thread collects the exit status, so the entry disappears a little after the
    // tool ends and has to be polled for.
    EXPECT_TRUE(eventually([&] { return !fs::exists(entry); })) << readFile(entry / "stat");
}

TEST_F(LancerTest, PathWithSpacesNamesTheWholeFile) {
    fs::create_directories("dossier avec espaces");
    const std::string tool = (dir_.path() / "dossier avec espaces" / "mon outil").string();
    makeExecutable(tool, kRecordingTool);
    // A file named after the first word would be started if the path were split.
    makeExecutable(dir_.path() / "dossier", "#!/bin/sh\necho wrong > wrong\n");
    Noyau noyau;
    noyau.lancerVirtualdub(tool);
    EXPECT_EQ(startedRecord().argumentCount, "0");
    EXPECT_FALSE(fs::exists("wrong"));
    EXPECT_EQ(noyau.getVirtualdub(), tool);
}

TEST_F(LancerTest, RemembersPathAgainOnEveryStart) {
    const std::string tool = (dir_.path() / "outil.sh").string();
    makeExecutable(tool, kRecordingTool);
    Noyau first;
    first.lancerDVD2AVI(tool);
    // Waiting here keeps the first tool from writing its record after the removal below, which
    // would pass for the second start.
    startedRecord();
    const std::string before = readFile("morvadine.ini");
    struct stat old {};
    stat("morvadine.ini", &old);

    Noyau second;
    // The second engine knows the path only from the settings file written by the first.
    ASSERT_EQ(second.getDVD2AVI(), tool);
    fs::remove("started");
    second.lancerDVD2AVI(second.getDVD2AVI());
    startedRecord();
    struct stat now {};
    stat("morvadine.ini", &now);
    // The contents are the same both times, so a new inode number is what shows that the file was
    // replaced.
    EXPECT_NE(now.st_ino, old.st_ino) << "the settings file was not rewritten";
    EXPECT_EQ(readFile("morvadine.ini"), before);
}

struct Refused {
    const char* name;
    const char* content;
    fs::perms permissions;
    const char* reason;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.name;
}

class LancerRefused : public LancerTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(LancerRefused, IsADiagnosticAndChangesNothing) {
    // The same outcome on a machine where wine is installed.
    ScopedEnvironment path("PATH", (dir_.path() / "sans-wine").string());
    const fs::path file = dir_.path() / "outil";
    writeFile(file, GetParam().content);
    fs::permissions(file, GetParam().permissions);
    Noyau noyau;
    noyau.lancerAVSTool(file.string());
    EXPECT_EQ(noyau.getAVSTool(), "");
    EXPECT_FALSE(fs::exists("morvadine.ini"));
    EXPECT_NE(err_.text().find(file.string()), std::string::npos) << err_.text();
    EXPECT_NE(err_.text().find(GetParam().reason), std::string::npos) << err_.text();
}

// A text file without an interpreter line fails with an exec format error, as no shell is tried in
// its place. The bytes "MZ" make the third file a Windows program; with no wine it is started
// directly, fails, and the message gains the hint that wine was not found.
INSTANTIATE_TEST_SUITE_P(Files, LancerRefused,
                         ::testing::Values(Refused{"NotExecutable", kRecordingTool,
                                                   fs::perms::owner_read, "Permission denied"},
                                           Refused{"NotAProgram", "texte sans interprète\n",
                                                   fs::perms::owner_all, "Exec format error"},
                                           Refused{"WindowsProgramWithoutWine", "MZ\x90",
                                                   fs::perms::owner_all, "wine"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A directory may carry execute permission, yet the system refuses to run it. The check for "MZ"
// also turns it down, since it is not a regular file.
TEST_F(LancerTest, DirectoryIsNotStarted) {
    fs::create_directory("outils");
    Noyau noyau;
    noyau.lancerDVD2AVI((dir_.path() / "outils").string());
    EXPECT_EQ(noyau.getDVD2AVI(), "");
    EXPECT_NE(err_.text().find("Permission denied"), std::string::npos) << err_.text();
}

// A stand-in for wine in a folder of its own on PATH, recording what it was
// asked to run.
class WineTest : public LancerTest {
protected:
    // The paths below are initialised before this body runs, and dir_ earlier still, as it belongs
    // to the base class.
    WineTest() {
        fs::create_directory(dir_.path() / "wine-bin");
        makeExecutable(wine_, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > wine-args\n");
        // The length is given because the text contains zero bytes, at which a plain C string
        // would end.
        makeExecutable(windowsProgram_, std::string("MZ\x90\0\3\0", 6));
        makeExecutable(script_, kRecordingTool);
    }

    const std::string wine_ = (dir_.path() / "wine-bin" / "wine").string();
    const std::string windowsProgram_ = (dir_.path() / "VirtualDub.exe").string();
    const std::string script_ = (dir_.path() / "outil.sh").string();
};

TEST_F(WineTest, WindowsProgramGoesThroughWineWhenWineIsOnPath) {
    // The first folder does not exist, so the search has to go on to the second.
    ScopedEnvironment path("PATH", "/nulle/part:" + (dir_.path() / "wine-bin").string());
    const auto command = ProgramStarter::commandFor(windowsProgram_, {});
    EXPECT_EQ(command.program, wine_);
    // The full path selects the file to run, while argv[0] is the bare name.
    EXPECT_EQ(command.argv, (std::vector<std::string>{"wine", windowsProgram_}));

    Noyau noyau;
    noyau.lancerVirtualdub(windowsProgram_);
    std::string args;
    EXPECT_TRUE(eventually([&] {
        args = readFile("wine-args");
        return !args.empty() && args.back() == '\n';
    }));
    EXPECT_EQ(args, "1|" + windowsProgram_ + "\n");
    // The remembered path is the Windows program, not wine, so that a later start makes the choice
    // again.
    EXPECT_EQ(noyau.getVirtualdub(), windowsProgram_);
}

TEST_F(WineTest, OtherFilesAndMissingWineStartDirectly) {
    {
        // The inner block restores PATH before it is replaced again below. Wine can be found here,
        // but the script starts with "#!" and so runs directly.
        ScopedEnvironment path("PATH", (dir_.path() / "wine-bin").string());
        const auto command = ProgramStarter::commandFor(script_, {});
        EXPECT_EQ(command.program, script_);
        EXPECT_EQ(command.argv, std::vector<std::string>{script_});
    }
    // wine present but not executable does not count.
    fs::permissions(wine_, fs::perms::owner_read);
    ScopedEnvironment path("PATH", (dir_.path() / "wine-bin").string());
    // Nothing is started here; commandFor only builds the command, placing the extra argument
    // after argv[0].
    const auto command = ProgramStarter::commandFor(windowsProgram_, {"aide.htm"});
    EXPECT_EQ(command.program, windowsProgram_);
    EXPECT_EQ(command.argv, (std::vector<std::string>{windowsProgram_, "aide.htm"}));
}

}  // namespace
