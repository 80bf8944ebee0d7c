// A main class that depends on VmTestBase and keeps the arguments it was given,
// so that a test can read them back. With the argument "fonts" it fails telling
// whether fontconfig had loaded its configuration when the entry point began.

#include <stdexcept>
#include <string>
#include <vector>

#include "vm/application.h"
#include "vm/tests/font_caches.h"

std::string vmTestBaseGreeting(const std::string& who);

namespace {
std::vector<std::string> received;
}

extern "C" __attribute__((visibility("default"))) const std::vector<std::string>*
vmTestMainReceived() {
    return &received;
}

VM_MAIN_CLASS(VmTestMain) {
    if (args.size() == 1 && args[0] == "fonts") {
        throw std::runtime_error(vm::test::fontCachesMapped() ? "fonts loaded"
                                                              : "fonts not loaded");
    }
    received = args;
    received.push_back(vmTestBaseGreeting("main"));
}
