// A shared object that leaves a mark when it is loaded: the file named by
// GATEWAY_TEST_EXTENSION_MARK is created by its constructor, before any entry point could be
// looked up. The confinement tests make sure the gateway never loads it.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void leaveMark() {
    if (const char* path = std::getenv("GATEWAY_TEST_EXTENSION_MARK")) {
        if (std::FILE* file = std::fopen(path, "w")) {
            std::fclose(file);
        }
    }
}

}  // namespace
