// A main class that depends on VmTestBase and keeps the arguments it was given,
// so that a test can read them back.

#include <string>
#include <vector>

#include "vm/application.h"

std::string vmTestBaseGreeting(const std::string& who);

namespace {
std::vector<std::string> received;
}

extern "C" __attribute__((visibility("default"))) const std::vector<std::string>*
vmTestMainReceived() {
    return &received;
}

VM_MAIN_CLASS(VmTestMain) {
    received = args;
    received.push_back(vmTestBaseGreeting("main"));
}
