/*
 * These tests reach RunThread through the whole launcher, so its code is seen as an exit status,
 * after passing through the quit message and LauncherMain. Each one prepares resources, a fake
 * virtual machine's answers or a failing allocation, then checks the boxes shown and how far the
 * run got. A selectCalls of 0 means it stopped before the class source was chosen; a runCalls of 0
 * means the application was never started.
 */
#include "launcher/run_thread.h"

#include <gtest/gtest.h>

#include "launcher/tests/allocation_failure.h"
#include "launcher/tests/launcher_fixture.h"

namespace {

using namespace launcher::testing;

using RunThreadTest = LauncherFixture;

TEST_F(RunThreadTest, HandsTheVmTheRequestAndTheClassSource) {
    FakeVm& vm = useVm();
    platform::setAnsiCharsetForTesting("CP1252");
    // In CP1252 the byte E9 is é, so the second argument checks that the ANSI character set is
    // applied. The empty third argument must still arrive as a string of its own.
    EXPECT_EQ(runLauncher({"hostsname=gw", "caf\xE9", ""}), 0);
    EXPECT_TRUE(boxes.texts().empty());
    const FakeVmRecord& r = vm.record();
    EXPECT_EQ(r.selectCalls, 1);
    EXPECT_EQ(r.selectKind, kClassSourceResource);
    EXPECT_EQ(r.selectSize, sizeof(ClassSource));
    EXPECT_EQ(r.source.module, GetModuleHandleA(nullptr));
    EXPECT_EQ(r.source.resourceNumber, 1000u);
    EXPECT_EQ(r.runCalls, 1);
    // The application must run on the second thread, not on the one that pumps messages.
    EXPECT_NE(r.runThreadId, GetCurrentThreadId());
    EXPECT_EQ(r.requestSize, sizeof(ExecuteRequest));
    // ORing the words gives 0 only if all three are 0, which RunThread ensures by
    // value-initialising the request.
    EXPECT_EQ(r.reservedWords[0] | r.reservedWords[1] | r.reservedWords[2], 0u);
    EXPECT_EQ(r.className, u"Morvadine");
    EXPECT_EQ(r.argumentCount, 3u);
    EXPECT_EQ(r.arguments, (std::vector<std::u16string>{u"hostsname=gw", u"café", u""}));
}

// With a count of 0 convertArguments returns before it allocates, so the virtual machine gets a
// null array rather than an empty one.
TEST_F(RunThreadTest, OnlyTheProgramNameGivesNoArgumentArray) {
    FakeVm& vm = useVm();
    EXPECT_EQ(runLauncher(), 0);
    EXPECT_TRUE(vm.record().argumentsNull);
    EXPECT_EQ(vm.record().argumentCount, 0u);
    EXPECT_FALSE(vm.record().classNameNull);
}

TEST_F(RunThreadTest, RunThreadCoInitializeNotSOkPostsTheResultWithoutABox) {
    const DWORD firstThread = GetCurrentThreadId();
    // RunThread goes on only for S_OK, so S_FALSE also skips the run; it is not negative, though,
    // and exits with 0. Neither result is reported in a box.
    for (const auto& [result, status] : {std::pair{E_UNEXPECTED, 1}, std::pair{S_FALSE, 0}}) {
        platform::setCoInitializeResultForTesting([firstThread, result = result] {
            // The reverse of a first-thread failure: the first thread initialises normally and
            // only the other one gets the forced result.
            return GetCurrentThreadId() != firstThread ? std::optional<HRESULT>(result)
                                                       : std::nullopt;
        });
        FakeVm& vm = useVm();
        EXPECT_EQ(runLauncher(), status);
        EXPECT_TRUE(boxes.texts().empty());
        EXPECT_EQ(vm.record().selectCalls, 0);
        platform::unregisterClassFactory(CLSID_VmExecution);
    }
}

struct ResourceCase {
    const char* what;
    std::optional<std::string> mainClass;  // nullopt: no resource 1001
    // When set, an empty block replaces the usual one and mainClass is not used.
    bool noResourcesAtAll;
    std::string expectedBox;
};

void PrintTo(const ResourceCase& c, std::ostream* out) {
    *out << c.what;
}

class MainClassResourceTest : public LauncherFixture,
                              public ::testing::WithParamInterface<ResourceCase> {};

// Each refusal makes the run code E_FAIL, hence exit status 1, before the virtual machine is asked
// for anything.
TEST_P(MainClassResourceTest, IsRefusedWithMessage38204AndEFail) {
    const ResourceCase& c = GetParam();
    platform::setProcessResourceBlockForTesting(
        c.noResourcesAtAll ? std::vector<std::uint8_t>{} : launcherResourceBlock(c.mainClass));
    FakeVm& vm = useVm();
    EXPECT_EQ(runLauncher(), 1);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{c.expectedBox});
    EXPECT_EQ(vm.record().selectCalls, 0);
}

// The last two rows show the same text for different reasons. ReadResource refuses 1025 bytes for
// a buffer of 1024, while the nine bytes of the name are copied and then refused because memchr
// finds no NUL among them.
INSTANTIATE_TEST_SUITE_P(
    Rows, MainClassResourceTest,
    ::testing::Values(
        // The block holds no RT_RCDATA resource at all.
        ResourceCase{"missing", std::nullopt, false,
                     kText38204 + kSeparator + systemText(ERROR_RESOURCE_TYPE_NOT_FOUND)},
        // Without any resources even the message is missing: the system text alone.
        ResourceCase{"no resources", std::nullopt, true,
                     kSeparator + systemText(ERROR_RESOURCE_DATA_NOT_FOUND)},
        // Too large: the thread's last error is still 0, so the lead text stands alone.
        ResourceCase{"1025 bytes", std::string(1024, 'A') + '\0', false, kText38204},
        ResourceCase{"no NUL", std::string("Morvadine"), false, kText38204}),
    [](const auto& info) { return std::to_string(info.index); });

// The largest name that fits: 1023 letters and the NUL fill the buffer of 1024 exactly.
TEST_F(RunThreadTest, AMainClassResourceOf1024BytesIsRead) {
    platform::setProcessResourceBlockForTesting(
        launcherResourceBlock(std::string(1023, 'N') + '\0'));
    FakeVm& vm = useVm();
    EXPECT_EQ(runLauncher(), 0);
    EXPECT_EQ(vm.record().className, std::u16string(1023, u'N'));
}

// One answer of the fake virtual machine and what must follow from it. The rows give the last
// three numbers by position: exit status, runs, descriptions fetched.
struct VmAnswerCase {
    const char* what;
    FakeVmBehaviour behaviour;
    std::vector<std::string> boxes;
    int exitStatus;
    int runCalls;
    int descriptionCalls;
};

void PrintTo(const VmAnswerCase& c, std::ostream* out) {
    *out << c.what;
}

class VmAnswerTest : public LauncherFixture, public ::testing::WithParamInterface<VmAnswerCase> {};

TEST_P(VmAnswerTest, IsShownAndTurnedIntoTheExitStatus) {
    const VmAnswerCase& c = GetParam();
    FakeVm& vm = useVm(c.behaviour);
    EXPECT_EQ(runLauncher({"x"}), c.exitStatus);
    EXPECT_EQ(boxes.texts(), c.boxes);
    EXPECT_EQ(vm.record().runCalls, c.runCalls);
    EXPECT_EQ(vm.record().descriptionCalls, c.descriptionCalls);
}

// The result that runApplication treats as a missing main class, which gets a message of its own
// without the system text.
const HRESULT kNotFound = static_cast<HRESULT>(0x80070002);

// The rows follow the order of the checks in runApplication. A class source result other than S_OK
// ends the run, but the positive ones still exit with 0. A missing main class is tested before the
// error object, so that description is never fetched. Any other error object outranks the result:
// even after S_OK the code becomes E_FAIL and the exit status 1. If its description cannot be
// fetched, no box appears, but the status is still 1. A plain negative result is reported without
// a lead text, so its box begins with the separator.
INSTANTIATE_TEST_SUITE_P(
    Rows, VmAnswerTest,
    ::testing::Values(
        VmAnswerCase{"class source S_FALSE", {.selectResult = S_FALSE}, {kText38205}, 0, 0, 0},
        VmAnswerCase{"class source refused",
                     {.selectResult = E_INVALIDARG},
                     {kText38203 + kSeparator + systemText(0x80070057)},
                     1,
                     0,
                     0},
        VmAnswerCase{"class source positive",
                     {.selectResult = 2},
                     {kText38203 + kSeparator + systemText(2)},
                     0,
                     0,
                     0},
        VmAnswerCase{"main class not found", {.runResult = kNotFound}, {kText38202}, 1, 1, 0},
        VmAnswerCase{"not found with an error object",
                     {.runResult = kNotFound,
                      .errorObject = ErrorObject::WithDescription,
                      .description = u"never shown"},
                     {kText38202},
                     1,
                     1,
                     0},
        VmAnswerCase{"error object after success",
                     {.runResult = S_OK,
                      .errorObject = ErrorObject::WithDescription,
                      .description = u"java.lang.NullPointerException\r\n\tat Client.main"},
                     {"java.lang.NullPointerException\r\n\tat Client.main"},
                     1,
                     1,
                     1},
        VmAnswerCase{"error object with empty description",
                     {.runResult = E_FAIL, .errorObject = ErrorObject::WithDescription},
                     {""},
                     1,
                     1,
                     1},
        VmAnswerCase{"error object without description",
                     {.runResult = E_FAIL, .errorObject = ErrorObject::DescriptionFails},
                     {},
                     1,
                     1,
                     1},
        VmAnswerCase{"negative result",
                     {.runResult = E_UNEXPECTED},
                     {kSeparator + systemText(0x8000FFFF)},
                     1,
                     1,
                     0},
        VmAnswerCase{"success", {.runResult = S_OK}, {}, 0, 1, 0}),
    [](const auto& info) { return std::to_string(info.index); });

struct AllocationCase {
    const char* what;
    // Counted from 1 over the run thread's allocations, given the two arguments that the test
    // passes.
    int failingCall;  // 1: class name, 2: argument array, 3 and 4: the arguments
    std::vector<std::string> boxes;
};

void PrintTo(const AllocationCase& c, std::ostream* out) {
    *out << c.what;
}

class AllocationFailureTest : public LauncherFixture,
                              public ::testing::WithParamInterface<AllocationCase> {};

// The virtual machine is bound before the run thread starts, so the zero counts show that the run
// stopped during conversion.
TEST_P(AllocationFailureTest, EndsTheRunWithEOutOfMemoryWithoutCallingTheVm) {
    FakeVm& vm = useVm();
    AllocationFailure failure(GetParam().failingCall);
    EXPECT_EQ(runLauncher({"one", "two"}), 1);
    EXPECT_EQ(boxes.texts(), GetParam().boxes);
    EXPECT_EQ(vm.record().runCalls, 0);
    EXPECT_EQ(vm.record().selectCalls, 0);
}

// The two argument rows expect no box, because convertArguments returns the failing code of
// AnsiToWide without reporting it. When the second argument fails, converted is 1, so RunThread
// frees one string and then the array.
INSTANTIATE_TEST_SUITE_P(
    Rows, AllocationFailureTest,
    ::testing::Values(AllocationCase{"class name", 1, {kSeparator + systemText(0x8007000E)}},
                      AllocationCase{
                          "argument array", 2, {kText38200 + kSeparator + systemText(0x8007000E)}},
                      AllocationCase{"first argument", 3, {}},
                      AllocationCase{"second argument", 4, {}}),
    [](const auto& info) { return std::to_string(info.index); });

// showErrorDescription shows its box whatever WideToAnsi returned, so a failed conversion gives an
// empty text instead of no box. The error object alone makes the exit status 1, as the run result
// is S_OK.
TEST_F(RunThreadTest, ADescriptionThatCannotBeConvertedGivesAnEmptyBox) {
    useVm({.runResult = S_OK, .errorObject = ErrorObject::WithDescription, .description = u"x"});
    // Allocations: class name, the argument array, one argument, the description.
    AllocationFailure failure(4);
    EXPECT_EQ(runLauncher({"a"}), 1);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{""});
}

}  // namespace
