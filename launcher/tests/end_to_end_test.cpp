// The launcher programs run as child processes, their error boxes on
// standard error.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/tests/test_resources.h"
#include "testing/child_process.h"

namespace {

using namespace launcher::testing;

// The first two programs have no execution component, and the second also lacks the launcher's own
// texts. The third registers the fake component, whose answers FAKE_VM selects.
const std::string kNoVm = LAUNCHER_NOVM_PATH;
const std::string kNoVmWithoutResources = LAUNCHER_NOVM_BARE_PATH;
const std::string kFakeVm = LAUNCHER_FAKEVM_PATH;

using Environment = std::map<std::string, std::optional<std::string>>;

// Boxes on standard error, in a fixed character set.
const Environment kBase = {{"LAUNCHER_ERRORS", "stderr"}, {"LC_ALL", "C.UTF-8"}};

// What a launcher program run to its end wrote and how it ended.
struct ChildResult {
    std::string standardOutput;
    std::string standardError;
    int exitStatus = -1;    // when it exited
    bool timedOut = false;  // killed after the time limit
};

// Runs `program` with `arguments` in this process's environment changed by
// `environment` (a value of nullopt removes the variable).
ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     const Environment& environment) {
    std::vector<std::string> changes;
    for (const auto& [name, value] : environment) {
        changes.push_back(name + "=" + value.value_or(""));
    }
    testsupport::ChildProcess::Result run =
        testsupport::ChildProcess::run(program, arguments, changes, std::chrono::seconds(30));
    return {std::move(run.out), std::move(run.err), run.status, run.timedOut};
}

// Starts from kBase and lets `changes` win by name: with({{"FAKE_VM", "fail"}}) keeps both kBase
// entries and adds a third, while an entry for LAUNCHER_ERRORS replaces "stderr".
Environment with(Environment changes) {
    Environment result = kBase;
    for (auto& [name, value] : changes) {
        result[name] = value;
    }
    return result;
}

// The box is the launcher's own text, a blank line and the system's text for the failure. The
// timeout is ruled out first, because the output and status of a killed run would only mislead.
TEST(EndToEnd, WithoutAnExecutionComponentTheVmCannotBeFound) {
    const ChildResult run = runChild(kNoVm, {}, kBase);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.standardError, std::string(kText38201) + "\n\nClass not registered\n");
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(run.exitStatus, 1);
}

// The launcher's own text is empty here but the separator after it stays, so the output begins
// with two newlines.
TEST(EndToEnd, WithoutAnyResourcesOnlyTheSystemTextIsShown) {
    const ChildResult run = runChild(kNoVmWithoutResources, {"arg"}, kBase);
    EXPECT_EQ(run.standardError, "\n\nClass not registered\n");
    EXPECT_EQ(run.exitStatus, 1);
}

// Overrides the "stderr" that kBase sets, so that the absence of a display has to send the box to
// standard error.
TEST(EndToEnd, WithoutADisplayBoxesGoToStandardErrorToo) {
    const ChildResult run = runChild(kNoVm, {},
                                     with({{"LAUNCHER_ERRORS", std::nullopt},
                                           {"DISPLAY", std::nullopt},
                                           {"WAYLAND_DISPLAY", std::nullopt}}));
    EXPECT_EQ(run.standardError, std::string(kText38201) + "\n\nClass not registered\n");
    EXPECT_EQ(run.exitStatus, 1);
}

// QT_QPA_PLATFORM is overridden as well, so that a platform plugin chosen in the tester's
// environment cannot bypass the display under test.
TEST(EndToEnd, ADisplayThatDoesNotAnswerSendsBoxesToStandardError) {
    // No X server runs on this display number; the toolkit would end the
    // process before showing anything.
    const ChildResult run = runChild(kNoVm, {},
                                     with({{"LAUNCHER_ERRORS", std::nullopt},
                                           {"QT_QPA_PLATFORM", std::nullopt},
                                           {"DISPLAY", ":4093"},
                                           {"WAYLAND_DISPLAY", std::nullopt}}));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.standardError, std::string(kText38201) + "\n\nClass not registered\n");
    EXPECT_EQ(run.exitStatus, 1);
}

// The fake prints the class name and then one argument per line. "two words" on a single line
// shows that arguments are not split at spaces, and "é" that UTF-8 survives the way to UTF-16 and
// back.
TEST(EndToEnd, TheApplicationGetsTheMainClassAndTheArgumentsInOrder) {
    const ChildResult run = runChild(kFakeVm, {"hostsname=gw", "two words", "é"}, kBase);
    EXPECT_EQ(run.standardOutput, "Morvadine\nhostsname=gw\ntwo words\né\n");
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(run.exitStatus, 0);
}

// One way for the fake to answer, with the box and the exit status that must follow.
struct ChildCase {
    const char* what;
    Environment environment;
    std::string standardError;
    int exitStatus;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in ChildCase's namespace;
// failure messages then name the row by its description.
void PrintTo(const ChildCase& c, std::ostream* out) {
    *out << c.what;
}

class EndToEndFailure : public testing::TestWithParam<ChildCase> {};

// The row's variables are added to kBase, so the box still arrives on standard error.
TEST_P(EndToEndFailure, ShowsItsBoxAndExits) {
    const ChildResult run = runChild(kFakeVm, {"x"}, with(GetParam().environment));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.standardError, GetParam().standardError);
    EXPECT_EQ(run.exitStatus, GetParam().exitStatus);
}

// S_FALSE is a success code, so the first row expects a box and yet status 0. An error object's
// description is shown alone, with its CR LF written as a bare newline; a failure without one
// shows the system's text after an empty first part. Tests are named by index because the
// descriptions contain spaces, which GoogleTest does not allow in names.
INSTANTIATE_TEST_SUITE_P(
    Rows, EndToEndFailure,
    testing::Values(
        ChildCase{"class source S_FALSE",
                  {{"FAKE_VM", "select-false"}},
                  std::string(kText38205) + "\n",
                  0},
        ChildCase{"class source refused",
                  {{"FAKE_VM", "select-fail"}},
                  std::string(kText38203) + "\n\nUnspecified error.\n",
                  1},
        ChildCase{
            "main class not found", {{"FAKE_VM", "not-found"}}, std::string(kText38202) + "\n", 1},
        ChildCase{"error object",
                  {{"FAKE_VM", "error"}, {"FAKE_VM_DESCRIPTION", "Boom\r\n\tat Client.main"}},
                  "Boom\n\tat Client.main\n",
                  1},
        ChildCase{"negative result", {{"FAKE_VM", "fail"}}, "\n\nUnexpected failure.\n", 1}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
