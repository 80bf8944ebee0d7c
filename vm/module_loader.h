#pragma once

// Loads class modules out of a class container.
//
// The module rule: the class C travels as the container entry named C, which
// holds an ELF shared object whose file name and SONAME are libC.so. Before a
// module is loaded, the loader reads its dynamic section and loads, depth
// first and each once, every DT_NEEDED name of the form libD.so for which the
// container has an entry D; other DT_NEEDED names (Qt, the C library) are left
// to the dynamic loader and the system. A module whose SONAME is not libC.so,
// a module name that is not made of letters, digits, '_' and '$', and a cycle
// of dependencies are refused.
//
// Modules are loaded with dlopen(RTLD_NOW | RTLD_GLOBAL): every undefined
// symbol is resolved at load, so a missing one is a load failure naming the
// module, and each module's symbols serve the modules loaded after it. A
// dependency is matched by the dynamic loader through its SONAME, which is why
// dependencies are loaded first. Undefined symbols of the runtime (vm/runtime.h)
// resolve against the launcher executable, which exports them.
//
// Storage. In memory by default: each module is copied into its own memfd
// (MFD_CLOEXEC) that stays open for the loader's life, so no two modules ever
// share a descriptor number, and is opened as /proc/<pid>/fd/N. When memfds
// cannot be made or not be mapped executable (vm.memfd_noexec), or when the
// loader is asked for it (VM_MODULES_ON_DISK=1, so that valgrind and gdb find
// the modules' symbols), each module is written as libC.so into a private
// temporary folder (mode 0700). When asked for, the folder and the files stay
// until the loader goes or the process ends through vm::runtime::exit. When
// the loader fell back to the disk by itself, nothing needs a module's file
// once dlopen has mapped it: the file and its folder are removed right after
// each dlopen, so that a process killed by a signal leaves none behind.
//
// Loaded modules stay loaded for the rest of the process: objects the
// application leaves behind may still point into them. Owned by the execution
// object; used from one thread at a time.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/temporary_folder.h"
#include "base/unique_fd.h"
#include "vm/class_container.h"
#include "vm/module_system.h"
#include "vm/runtime.h"

namespace vm {

// A module that could not be loaded: which one, and the reason.
class ModuleLoadError : public std::runtime_error {
public:
    ModuleLoadError(std::string module, const std::string& reason);
    const std::string& module() const { return module_; }

private:
    std::string module_;
};

class ModuleLoader {
public:
    enum class Storage { Memory, Disk };

    // Disk when VM_MODULES_ON_DISK is set to 1, otherwise Memory.
    static Storage storageFromEnvironment();

    explicit ModuleLoader(Storage storage, ModuleSystem& system = ModuleSystem::real());
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // Loads the module of `className` and, first, the container modules it
    // needs. Returns the dlopen handle of the class's module. Throws
    // ModuleLoadError; `className` must be an entry of `container`.
    void* load(const ClassContainer& container, std::string_view className);

    // Where the modules went: Memory may have fallen back to Disk.
    Storage storage() const { return storage_; }
    // The classes whose modules were loaded, in load order.
    const std::vector<std::string>& loadOrder() const { return order_; }
    // The file a loaded module was opened from; after a fall back to the disk
    // it exists no more.
    std::string pathOf(std::string_view className) const;

    static bool isModuleName(std::string_view name);

private:
    void* loadOne(const ClassContainer& container, const std::string& name,
                  std::vector<std::string>& chain);
    std::optional<std::string> storeInMemory(const std::string& name,
                                             std::span<const std::uint8_t> data);
    std::string storeOnDisk(const std::string& name, std::span<const std::uint8_t> data);
    void removeFolder() noexcept;

    Storage storage_;
    // Disk was asked for: the files stay for debuggers.
    bool keepFiles_;
    ModuleSystem& system_;
    std::vector<base::UniqueFd> memoryFiles_;
    // A memory file could be mapped executable: the later ones need no probe.
    bool memoryFilesExecutable_ = false;
    // This process's id as /proc names it, once known.
    std::string processId_;
    std::optional<base::TemporaryFolder> folder_;
    std::optional<runtime::ScopedExitCleanup> folderCleanup_;
    std::map<std::string, std::pair<void*, std::string>, std::less<>> loaded_;
    std::vector<std::string> order_;
};

}  // namespace vm
