// Writes the resource block of the launcher's test programs: the six
// messages and, when a name is given, that main class.
//
//   launcher_make_test_resources OUTPUT [MAIN_CLASS]

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "launcher/tests/test_resources.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: launcher_make_test_resources OUTPUT [MAIN_CLASS]\n";
        return 2;
    }
    std::optional<std::string> mainClass;
    if (argc == 3) {
        mainClass = std::string(argv[2]) + '\0';
    }
    const std::vector<std::uint8_t> block = launcher::testing::launcherResourceBlock(mainClass);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size()));
    out.close();
    if (!out) {
        std::cerr << "launcher_make_test_resources: cannot write " << argv[1] << ": "
                  << std::strerror(errno) << '\n';
        return 1;
    }
    return 0;
}
