#pragma once

// Runs the launcher's main routine in the test process against a fake
// execution component registered in the class table, with a resource block
// of the test's choice and every message box recorded. Resets every seam it
// or the test touched when the test ends.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/main_routine.h"
#include "launcher/tests/box_recorder.h"
#include "launcher/tests/fake_vm.h"
#include "launcher/tests/test_resources.h"
#include "platform/code_page.h"
#include "platform/resource_block.h"
#include "platform/testing.h"

namespace launcher::testing {

class LauncherFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setProcessResourceBlockForTesting(
            launcherResourceBlock(std::string("Morvadine\0", 10)));
        platform::setAnsiCharsetForTesting("UTF-8");
    }

    void TearDown() override {
        platform::unregisterClassFactory(CLSID_VmExecution);
        if (vm_) {
            // Everything the launcher obtained it has released.
            EXPECT_EQ(vm_->outstandingReferences(), 0);
        }
        platform::setCoInitializeResultForTesting(nullptr);
        platform::setCreateThreadFailureForTesting(std::nullopt);
        platform::setProcessResourceBlockForTesting(std::nullopt);
        platform::setAnsiCharsetForTesting(std::nullopt);
    }

    // Registers a fake component with `behaviour`; without a call no
    // component is registered.
    FakeVm& useVm(FakeVmBehaviour behaviour = {}) {
        vm_ = std::make_unique<FakeVm>(behaviour);
        platform::registerClassFactory(CLSID_VmExecution, vm_->factory());
        return *vm_;
    }

    // Calls the main routine with the program name and `arguments`; returns
    // the exit status.
    int runLauncher(const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> storage = {"launcher"};
        storage.insert(storage.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : storage) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        return LauncherMain(static_cast<int>(storage.size()), argv.data());
    }

    const FakeVmRecord& record() const { return vm_->record(); }

    BoxRecorder boxes;

private:
    std::unique_ptr<FakeVm> vm_;
};

inline const std::string kSeparator = "\r\n\r\n";

// The system's text for `code`, as the platform gives it.
inline std::string systemText(DWORD code) {
    char buffer[512];
    return FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                          LANG_USER_DEFAULT_NEUTRAL, buffer, sizeof buffer, nullptr) > 0
               ? std::string(buffer)
               : std::string();
}

}  // namespace launcher::testing
