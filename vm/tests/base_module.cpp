// A class module that others depend on: VmTestMain needs it loaded first.

#include <string>

__attribute__((visibility("default"))) std::string vmTestBaseGreeting(const std::string& who) {
    return "base greets " + who;
}
