#pragma once

// The system calls through which the module loader puts class modules into
// memory and loads them, gathered in one place so that tests can make any of
// them fail. The real one passes straight to the system; any thread.

#include <string>

namespace vm {

class ModuleSystem {
public:
    virtual ~ModuleSystem() = default;

    // memfd_create: a descriptor, or -1 with errno set.
    virtual int memfdCreate(const char* name, unsigned int flags);
    // dlopen: a handle, or null; the reason is then in lastLoadError.
    virtual void* dlopen(const char* path, int flags);
    // dlerror after a failed dlopen.
    virtual std::string lastLoadError();

    // The process's real system.
    static ModuleSystem& real();
};

}  // namespace vm
