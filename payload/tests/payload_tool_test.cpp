// The payload tool's command line: what it accepts, what it refuses, and that
// a refusal leaves no file behind. The assembly itself is tested on the
// library; here the tool runs as a child process, as a user runs it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/temporary_folder.h"
#include "testing/child_process.h"

namespace payload {
namespace {

using ::testing::HasSubstr;

// Runs the program argv[0] with the rest of argv as its arguments.
testsupport::ChildProcess::Result runChild(const std::vector<std::string>& argv) {
    // The program name is taken off the front, so argv must not be empty.
    return testsupport::ChildProcess::run(argv[0], {argv.begin() + 1, argv.end()});
}

class PayloadTool : public ::testing::Test {
protected:
    // A complete, valid command line. The tool's own executable serves as the launcher, so no
    // separate launcher program is needed.
    std::vector<std::string> assembleArgs(const std::string& output) const {
        return {PAYLOAD_TOOL,
                "--launcher",
                PAYLOAD_TOOL,
                "--main-class",
                "EchoApp",
                "--class",
                std::string("EchoText=") + ECHO_TEXT_MODULE,
                "--class",
                std::string("EchoApp=") + ECHO_APP_MODULE,
                "--output",
                output};
    }

    base::TemporaryFolder scratch{"payload-test"};
};

TEST_F(PayloadTool, AssemblesAndListsADeliverable) {
    const auto output = (scratch / "Echo").string();
    const auto assembled = runChild(assembleArgs(output));
    ASSERT_EQ(assembled.status, 0) << assembled.err;
    EXPECT_EQ(assembled.out + assembled.err, "");
    struct stat info {};
    ASSERT_EQ(::stat(output.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0111, 0111u);

    const auto listed = runChild({PAYLOAD_TOOL, "--list", output});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_THAT(listed.out, HasSubstr("  string table 2388  language 1033  "));
    EXPECT_THAT(listed.out, HasSubstr("    main class \"EchoApp\"\n"));
    EXPECT_THAT(listed.out, HasSubstr("    class container, 2 entries\n"));
    EXPECT_THAT(listed.out, HasSubstr("  needs EchoText  RUNPATH "));
}

// One refused command line. Status 2 stands for options that are wrong in themselves, and status 1
// for well-formed ones whose work fails, such as a file that cannot be opened.
struct BadCommandLine {
    const char* name;
    std::vector<std::string> args;  // after the program name; OUT is the scratch output
    int status;
    const char* message;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BadCommandLine& c, std::ostream* os) {
    *os << c.name;
}

// PayloadTool already derives from Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class PayloadToolRefusal : public PayloadTool,
                           public ::testing::WithParamInterface<BadCommandLine> {};

TEST_P(PayloadToolRefusal, ExitsNonZeroWithAMessageAndWritesNothing) {
    std::vector<std::string> argv = {PAYLOAD_TOOL};
    for (const std::string& arg : GetParam().args) {
        // The scratch path exists once the fixture is built, after the parameters are written
        // down, so they carry the placeholder OUT, replaced here.
        argv.push_back(arg == "OUT" ? (scratch / "Echo").string() : arg);
    }
    const auto result = runChild(argv);
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_THAT(result.err, HasSubstr(GetParam().message));
    // Looks at the whole folder rather than for Echo alone, so a partial file left under another
    // name fails the test too.
    EXPECT_TRUE(scratch.names().empty());
}

const std::string kText = std::string("EchoText=") + ECHO_TEXT_MODULE;
const std::string kApp = std::string("EchoApp=") + ECHO_APP_MODULE;

// Apart from the empty command line, the assembly cases are complete except for the one thing
// being tested, so the message can be tied to that mistake. MainClassMissing, for instance, gives
// two real modules and a valid output, and fails on the name alone. /proc/self/status is a
// readable text file, so that case gets past opening and fails on the contents.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, PayloadToolRefusal,
    ::testing::Values(
        BadCommandLine{"Nothing", {}, 2, "--launcher is required"},
        BadCommandLine{"NoOutput",
                       {"--launcher", PAYLOAD_TOOL, "--main-class", "EchoApp", "--class", kApp},
                       2,
                       "--output is required"},
        BadCommandLine{"ClassWithoutFile",
                       {"--launcher", PAYLOAD_TOOL, "--main-class", "EchoApp", "--class", "EchoApp",
                        "--output", "OUT"},
                       2,
                       "'EchoApp' is not of the form NAME=FILE"},
        BadCommandLine{
            "ListWithAssembly", {"--list", PAYLOAD_TOOL, "--output", "OUT"}, 2, "excludes"},
        BadCommandLine{"UnknownOption", {"--frobnicate"}, 2, "frobnicate"},
        BadCommandLine{"MainClassMissing",
                       {"--launcher", PAYLOAD_TOOL, "--main-class", "Missing", "--class", kText,
                        "--class", kApp, "--output", "OUT"},
                       1,
                       "payload: main class 'Missing' is not among the classes given"},
        BadCommandLine{"ListOfANonElfFile", {"--list", "/proc/self/status"}, 1, "no ELF magic"},
        BadCommandLine{"ListOfAMissingFile",
                       {"--list", "no-such-deliverable"},
                       1,
                       "cannot open 'no-such-deliverable': No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace payload
