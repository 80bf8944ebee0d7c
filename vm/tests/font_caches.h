#pragma once

// For the test modules' entry points: whether fontconfig has loaded its configuration by now.

#include <fstream>
#include <string>

namespace vm::test {

// Whether a font cache of fontconfig is mapped into the process: fontconfig maps its caches
// when it loads its configuration and fonts.
inline bool fontCachesMapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("fontconfig") != std::string::npos &&
            line.find(".cache-") != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace vm::test
