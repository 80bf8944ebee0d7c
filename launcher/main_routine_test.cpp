/*
 * These tests run the whole launcher against a fake virtual machine and compare the error boxes,
 * the exit status and the calls the fake recorded. Platform hooks force a failure at one step of
 * LauncherMain at a time, from CoInitialize through the class factory to CreateThread. The last
 * test leaves the launcher out and drives MessagePump from the calling thread's own queue.
 */
#include "launcher/main_routine.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "launcher/tests/launcher_fixture.h"

namespace {

using namespace launcher::testing;

using MainRoutineTest = LauncherFixture;

// No useVm call here, so CoGetClassObject has no factory to find.
TEST_F(MainRoutineTest, NoComponentRegisteredMeansTheVmCannotBeFound) {
    EXPECT_EQ(runLauncher(), 1);
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{kText38201 + kSeparator + "Class not registered\r\n"});
}

TEST_F(MainRoutineTest, FirstThreadCoInitializeFailureShowsTheResultAndExitsWithOne) {
    // Both launcher threads call CoInitialize; comparing thread ids confines the forced result to
    // the first one, and nullopt leaves the other call alone.
    const DWORD firstThread = GetCurrentThreadId();
    platform::setCoInitializeResultForTesting([firstThread] {
        return GetCurrentThreadId() == firstThread ? std::optional<HRESULT>(E_OUTOFMEMORY)
                                                   : std::nullopt;
    });
    FakeVm& vm = useVm();
    EXPECT_EQ(runLauncher(), 1);
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{kText38200 + kSeparator + systemText(0x8007000E)});
    EXPECT_EQ(vm.record().selectCalls, 0);
}

// The first thread tests with FAILED, so S_FALSE goes on to the run, whereas the run thread
// accepts S_OK alone.
TEST_F(MainRoutineTest, FirstThreadCoInitializeSFalseCountsAsSuccess) {
    const DWORD firstThread = GetCurrentThreadId();
    platform::setCoInitializeResultForTesting([firstThread] {
        return GetCurrentThreadId() == firstThread ? std::optional<HRESULT>(S_FALSE) : std::nullopt;
    });
    FakeVm& vm = useVm();
    EXPECT_EQ(runLauncher(), 0);
    EXPECT_TRUE(boxes.texts().empty());
    EXPECT_EQ(vm.record().runCalls, 1);
}

// One row fails either the class object step or the instance step; lead is the message text
// expected for that step.
struct BindingCase {
    const char* what;
    HRESULT queryInterface;
    HRESULT createInstance;
    const char* lead;
    HRESULT shownCode;
    int exitStatus;
};

// googletest calls this to print a row by its label instead of its raw bytes.
void PrintTo(const BindingCase& c, std::ostream* out) {
    *out << c.what;
}

class BindingFailureTest : public LauncherFixture,
                           public ::testing::WithParamInterface<BindingCase> {};

TEST_P(BindingFailureTest, ShowsTheMessageWithTheResultAndReleasesWhatItGot) {
    const BindingCase& c = GetParam();
    FakeVm& vm =
        useVm({.queryInterfaceResult = c.queryInterface, .createInstanceResult = c.createInstance});
    EXPECT_EQ(runLauncher(), c.exitStatus);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{c.lead + kSeparator +
                                                      systemText(static_cast<DWORD>(c.shownCode))});
    EXPECT_EQ(vm.record().selectCalls, 0);
    EXPECT_EQ(vm.record().runCalls, 0);
}

// The S_FALSE rows show a box like the negative ones but exit with 0, because the code is not
// below zero.
INSTANTIATE_TEST_SUITE_P(
    Rows, BindingFailureTest,
    ::testing::Values(BindingCase{"class object negative", E_NOINTERFACE, S_OK, kText38201,
                                  E_NOINTERFACE, 1},
                      BindingCase{"class object S_FALSE", S_FALSE, S_OK, kText38201, S_FALSE, 0},
                      BindingCase{"instance negative", S_OK, CLASS_E_CLASSNOTAVAILABLE, kText38200,
                                  CLASS_E_CLASSNOTAVAILABLE, 1},
                      BindingCase{"instance S_FALSE", S_OK, S_FALSE, kText38200, S_FALSE, 0}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(MainRoutineTest, CreateThreadFailureShowsTheLastErrorNumber) {
    FakeVm& vm = useVm();
    // The box looks up the bare error number; the exit status comes from that number combined with
    // 0x80070000, which is negative.
    platform::setCreateThreadFailureForTesting(static_cast<DWORD>(EAGAIN));
    EXPECT_EQ(runLauncher(), 1);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kText38200 + kSeparator +
                                                      "Resource temporarily unavailable\r\n"});
    EXPECT_EQ(vm.record().runCalls, 0);
}

// With no error number the box holds the lead text alone, and the code stays S_OK.
TEST_F(MainRoutineTest, CreateThreadFailureWithLastErrorZeroExitsWithZero) {
    useVm();
    platform::setCreateThreadFailureForTesting(DWORD{0});
    EXPECT_EQ(runLauncher(), 0);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{kText38200});
}

TEST_F(MainRoutineTest, OnlyTheSignOfTheRunCodeReachesTheExitStatus) {
    // The values sit on both sides of the sign: 0x7FFFFFFF is the largest positive code,
    // 0x80000000 the most negative.
    for (const auto& [runResult, status] :
         {std::pair{S_OK, 0}, std::pair{HRESULT{2}, 0}, std::pair{HRESULT{0x7FFFFFFF}, 0},
          std::pair{E_UNEXPECTED, 1}, std::pair{static_cast<HRESULT>(0x80000000), 1}}) {
        useVm({.runResult = runResult});
        EXPECT_EQ(runLauncher(), status) << std::hex << runResult;
        // Takes this turn's factory away before the next turn calls useVm again.
        platform::unregisterClassFactory(CLSID_VmExecution);
    }
}

TEST(MessagePump, ReturnsTheQuitCodeAfterOtherMessages) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    const DWORD self = GetCurrentThreadId();
    // A thread message without a window has no procedure to go to, so the pump must pass over it
    // and continue.
    ASSERT_TRUE(PostThreadMessageA(self, WM_USER, 1, 2));
    ASSERT_TRUE(PostThreadMessageA(self, WM_QUIT, static_cast<WPARAM>(0x80070002u), 0));
    EXPECT_EQ(MessagePump(), static_cast<HRESULT>(0x80070002));
    CoUninitialize();
}

}  // namespace
