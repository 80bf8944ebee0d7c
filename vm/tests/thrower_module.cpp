// A main class whose entry point throws what its first argument asks for.

#include <stdexcept>
#include <string>

#include "vm/application.h"

namespace vmtest {
struct CustomFailure {
    int code;
};
}  // namespace vmtest

VM_MAIN_CLASS(VmTestThrower) {
    const std::string kind = args.empty() ? "" : args[0];
    if (kind == "custom") {
        throw vmtest::CustomFailure{3};
    }
    throw std::out_of_range("index 7 is past the end (\u00e9t\u00e9)");
}
