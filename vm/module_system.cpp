/*
 * Passes each virtual call straight to the system, through one shared object built on first use.
 */
#include "vm/module_system.h"

#include <dlfcn.h>
#include <sys/mman.h>

namespace vm {

int ModuleSystem::memfdCreate(const char* name, unsigned int flags) {
    return ::memfd_create(name, flags);
}

void* ModuleSystem::dlopen(const char* path, int flags) {
    return ::dlopen(path, flags);
}

std::string ModuleSystem::lastLoadError() {
    // glibc keeps dlerror's message per thread.
    const char* reason = ::dlerror();  // NOLINT(concurrency-mt-unsafe)
    // dlerror clears its message when read, so asking twice gives the fallback text.
    return reason != nullptr ? reason : "no reason given";
}

ModuleSystem& ModuleSystem::real() {
    static ModuleSystem system;
    return system;
}

}  // namespace vm
