// The launcher with the fake execution component registered. FAKE_VM says
// how it answers: "ok" (the default), "select-false", "select-fail",
// "not-found", "error" (an error object with the description in
// FAKE_VM_DESCRIPTION) or "fail". On a run it prints the class name and the
// arguments, in UTF-8, one per line, to standard output.

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "launcher/process_entry.h"
#include "launcher/tests/fake_vm.h"
#include "platform/utf16.h"

namespace {

using launcher::testing::ErrorObject;
using launcher::testing::FakeVm;
using launcher::testing::FakeVmBehaviour;
using launcher::testing::FakeVmRecord;

// Read on the first thread, before the launcher starts any other.
FakeVmBehaviour behaviourFromEnvironment() {
    const char* mode = std::getenv("FAKE_VM");  // NOLINT(concurrency-mt-unsafe)
    const std::string answer = mode != nullptr ? mode : "ok";
    FakeVmBehaviour behaviour;
    if (answer == "select-false") {
        behaviour.selectResult = S_FALSE;
    } else if (answer == "select-fail") {
        behaviour.selectResult = E_FAIL;
    } else if (answer == "not-found") {
        behaviour.runResult = kVmMainClassNotFound;
    } else if (answer == "error") {
        behaviour.runResult = E_FAIL;
        behaviour.errorObject = ErrorObject::WithDescription;
        const char* description =
            std::getenv("FAKE_VM_DESCRIPTION");  // NOLINT(concurrency-mt-unsafe)
        // Lives as long as the fake, until the process ends.
        static const std::u16string text =
            platform::utf8ToUtf16(description != nullptr ? description : "");
        behaviour.description = text;
    } else if (answer == "fail") {
        behaviour.runResult = E_UNEXPECTED;
    }
    return behaviour;
}

void printRun(const FakeVmRecord& record) {
    std::cout << platform::utf16ToUtf8(record.className) << '\n';
    for (const std::u16string& argument : record.arguments) {
        std::cout << platform::utf16ToUtf8(argument) << '\n';
    }
    std::cout.flush();
}

}  // namespace

int main(int argc, char** argv) {
    // Lives until the process ends: the launcher ends it with exit.
    static FakeVm vm(behaviourFromEnvironment(), printRun);
    platform::registerClassFactory(CLSID_VmExecution, vm.factory());
    return launcherProcessEntry(argc, argv);
}
