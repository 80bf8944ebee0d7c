// The launcher program with class modules in its resources, run as a child
// process: exit statuses and error texts through the real launcher, and, under
// valgrind, a process end without invalid reads or definite leaks on every way
// an application ends.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/temporary_folder.h"
#include "isolated_process.h"
#include "platform/resource_block.h"
#include "vm/class_container.h"

// Builds launcher executables with objcopy, starts them as child processes and compares exit
// status and standard error with tables of expected ends. The fixture assembles three deliverables
// in one static folder; the status suite and the valgrind suite both derive from it, so googletest
// runs that set-up and tear-down once for each of them. Every child, objcopy and valgrind
// included, goes through runProgram, which returns its result as a Finished. The tests take their
// rows from GetParam and find a deliverable by the name assemble gave it.
extern char** environ;

namespace vm {
namespace {

using ::testing::HasSubstr;

// Copies every char, embedded zeros included, and adds no terminator; assemble appends the zero
// after the main-class name itself.
std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

struct Finished {
    // Stays -1 when the program could not be started, a value no exit status takes, so an expected
    // 0, 1 or 7 cannot match by accident.
    int status = -1;
    std::string errors;
};

// Runs `argv` with `environment` added, standard error captured in a file.
Finished runProgram(const std::vector<std::string>& argv,
                    const std::vector<std::string>& environment,
                    const std::filesystem::path& errorsFile) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        envStrings.emplace_back(*e);
    }
    envStrings.insert(envStrings.end(), environment.begin(), environment.end());
    // The pointers are taken only once envStrings has its final size: growth would move the
    // strings, and a short string may keep its characters inside the object, so earlier pointers
    // would dangle.
    std::vector<char*> envp;
    for (std::string& e : envStrings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args) {
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncation lets one file name serve several runs, as objcopy.err does, without text left
    // from the run before. Standard output is not redirected and goes where the test's own goes.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    const int spawned =
        ::posix_spawnp(&child, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Finished finished;
    if (spawned != 0) {
        finished.errors = "cannot start " + argv[0];
        return finished;
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A death by signal becomes 128 plus the signal's number, as shells report it: SIGSEGV, 11,
    // gives 139, which no row expects.
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    finished.errors = test::readFile(errorsFile);
    return finished;
}

// Deliverables made once for the suite: the launcher with the window module
// as main class, one whose main class is missing, one with a cut container.
class ProcessEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new base::TemporaryFolder("vm-process-end");
        const std::vector<std::uint8_t> container = buildClassContainer(
            {{"VmTestWindow", bytesOf(test::readFile(VM_TEST_MODULE_VmTestWindow))},
             {"VmTestThrower", bytesOf(test::readFile(VM_TEST_MODULE_VmTestThrower))}});
        std::vector<std::uint8_t> cut = container;
        cut.resize(cut.size() / 2);
        assemble("window", "VmTestWindow", container);
        assemble("absent", "Absent", container);
        assemble("corrupt", "VmTestWindow", cut);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    static void assemble(const std::string& name, const std::string& mainClass,
                         const std::vector<std::uint8_t>& container) {
        std::vector<std::uint8_t> mainClassResource = bytesOf(mainClass);
        mainClassResource.push_back(0);
        // Each message of the string table names its number, which shows which
        // one the launcher chose.
        std::vector<std::string> messages;
        // One string-table block holds 16 strings, and its resource name is number / 16 + 1: 38192
        // and 38207 both give 2388, the name used below. Message 38202 is the entry at index 10.
        for (int number = 38192; number < 38208; ++number) {
            messages.push_back("message " + std::to_string(number));
        }
        const std::vector<std::uint8_t> block = platform::buildResourceBlock(
            {{platform::kResourceTypeString, 2388, 1033,
              platform::encodeStringTableBlock(messages)},
             {platform::kResourceTypeRcData, 1001, 0, mainClassResource},
             {platform::kResourceTypeRcData, 1000, 0, container}});
        const std::filesystem::path blockFile = folder_->path() / (name + ".res");
        // The stream is a temporary, destroyed at the end of the statement, so the block is
        // flushed and closed before objcopy reads it.
        std::ofstream(blockFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(block.data()),
                   static_cast<std::streamsize>(block.size()));
        const Finished objcopy = runProgram(
            {"objcopy", "--add-section", ".rsrc=" + blockFile.string(), "--set-section-flags",
             ".rsrc=noload,readonly", VM_TEST_LAUNCHER, (folder_->path() / name).string()},
            {}, folder_->path() / "objcopy.err");
        ASSERT_EQ(objcopy.status, 0) << objcopy.errors;
    }

    static std::string deliverable(const std::string& name) {
        return (folder_->path() / name).string();
    }
    static std::filesystem::path scratch(const std::string& name) { return folder_->path() / name; }

    static base::TemporaryFolder* folder_;
};

base::TemporaryFolder* ProcessEndTest::folder_ = nullptr;

struct EndCase {
    const char* label;
    const char* deliverable;
    std::vector<std::string> args;
    int status;
    const char* errorText;  // expected on standard error, or empty
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.label;
}

// In the throw row the window module's timer throws inside the event loop,
// ToolkitApplication::notify keeps the exception and leaves the loop, and the process is expected
// to end with 1 and the exception's type and text. In the last two rows the number in the text
// tells which string the launcher picked.
const EndCase kEnds[] = {
    {"EventLoopEnds", "window", {"close"}, 0, ""},
    {"ApplicationEndsTheProcess", "window", {"exit"}, 7, ""},
    {"ExceptionFromAHandler", "window", {"throw"}, 1, "std::runtime_error: thrown from a handler"},
    {"NoWindow", "window", {"none"}, 0, ""},
    {"MissingClass", "absent", {}, 1, "message 38202"},
    {"CorruptContainer", "corrupt", {}, 1, "message 38203"},
};

class ProcessEndStatusTest : public ProcessEndTest,
                             public ::testing::WithParamInterface<EndCase> {};

TEST_P(ProcessEndStatusTest, EndsWithTheStatusAndText) {
    const EndCase& c = GetParam();
    std::vector<std::string> argv = {deliverable(c.deliverable)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Finished run = runProgram(argv, {"QT_QPA_PLATFORM=offscreen", "LAUNCHER_ERRORS=stderr"},
                                    scratch("run.err"));
    EXPECT_EQ(run.status, c.status) << run.errors;
    EXPECT_THAT(run.errors, HasSubstr(c.errorText));
}

// The label becomes the last part of the test's name, so it must be unique in the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Launcher, ProcessEndStatusTest, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.label); });

struct ValgrindCase {
    const char* label;
    const char* mode;
    const char* modulesOnDisk;
    int status;
};

void PrintTo(const ValgrindCase& c, std::ostream* os) {
    *os << c.label;
}

class ProcessEndValgrindTest : public ProcessEndTest,
                               public ::testing::WithParamInterface<ValgrindCase> {};

TEST_P(ProcessEndValgrindTest, EndsCleanly) {
#ifdef VM_TEST_SANITIZED
    GTEST_SKIP() << "valgrind cannot run a sanitizer build";
#endif
    if (::system("valgrind --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "valgrind is not installed";
    }
    const ValgrindCase& c = GetParam();
    // A private temporary directory shows whether the module folder is removed.
    const std::filesystem::path tmp = scratch(std::string("tmp-") + c.label);
    std::filesystem::create_directory(tmp);
    // valgrind passes on the program's own status unless it found errors, definite leaks included,
    // and then returns 99; no row expects 99, so comparing the status also checks memory use.
    const Finished run =
        runProgram({"valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
                    "--errors-for-leak-kinds=definite", deliverable("window"), c.mode},
                   {"QT_QPA_PLATFORM=offscreen", "LAUNCHER_ERRORS=stderr",
                    std::string("VM_MODULES_ON_DISK=") + c.modulesOnDisk, "TMPDIR=" + tmp.string(),
                    "XDG_RUNTIME_DIR=" + tmp.string()},
                   scratch("valgrind.err"));
    EXPECT_EQ(run.status, c.status) << run.errors;
    EXPECT_THAT(run.errors, ::testing::Not(HasSubstr("Invalid"))) << run.errors;
    for (const auto& left : std::filesystem::directory_iterator(tmp)) {
        EXPECT_THAT(left.path().filename().string(), ::testing::Not(HasSubstr("vm-modules")));
    }
}

INSTANTIATE_TEST_SUITE_P(Launcher, ProcessEndValgrindTest,
                         ::testing::Values(ValgrindCase{"EventLoopEnds", "close", "0", 0},
                                           ValgrindCase{"ApplicationEndsTheProcess", "exit", "0",
                                                        7},
                                           ValgrindCase{"ExceptionFromAHandler", "throw", "0", 1},
                                           ValgrindCase{"ModulesOnDisk", "exit", "1", 7}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vm
