#include "vm/toolkit_module.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "base/errno_text.h"
#include "base/temporary_folder.h"
#include "base/unique_fd.h"
#include "vm/module_loader.h"
#include "vm/runtime.h"

namespace vm {
namespace {

constexpr const char* kFileName = "libvm_toolkit.so";
// Lazily bound: the module brings Qt's GUI libraries into the process, whose
// thousands of functions are bound as they are first called, as when a program
// links them; the module itself is built with the launcher and lacks nothing.
constexpr int kOpenFlags = RTLD_LAZY | RTLD_LOCAL;

struct Module {
    std::mutex mutex;
    std::span<const std::uint8_t> embedded;
    bool tried = false;
    bool available = false;
    // Where to look the entry points up once available: the module's handle, or
    // RTLD_DEFAULT (itself null) when the program links the module.
    void* handle = nullptr;
    std::string failure;
    // The folder of the module's file when it is kept on disk, and its removal at the end.
    std::unique_ptr<base::TemporaryFolder> keptFolder;
    std::optional<runtime::ScopedExitCleanup> keptRemoval;
};

// Process-wide, never destroyed: a box may be shown while the process ends.
Module& module() {
    static Module* const instance = new Module;
    return *instance;
}

// What dlopen's failure was; glibc keeps dlerror's message per thread.
std::string loadError() {
    const char* reason = ::dlerror();  // NOLINT(concurrency-mt-unsafe)
    return reason != nullptr ? reason : "no reason given";
}

// The embedded copy, through a memfd that stays open for the process's life.
void* loadFromMemory(std::span<const std::uint8_t> bytes, std::string& failure) {
    const int fd = ::memfd_create(kFileName, MFD_CLOEXEC);
    if (fd < 0) {
        failure = "memfd_create: " + base::errnoText(errno);
        return nullptr;
    }
    if (!base::writeAll(fd, bytes)) {
        failure = "writing the memfd: " + base::errnoText(errno);
        ::close(fd);
        return nullptr;
    }
    const std::string path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
    void* handle = ::dlopen(path.c_str(), kOpenFlags);
    if (handle == nullptr) {
        failure = loadError();
        ::close(fd);
    }
    return handle;
}

// The embedded copy, written into a private folder that goes once it is mapped,
// or, kept, when debugging tools need the file (VM_MODULES_ON_DISK=1), at the
// end of the process.
enum class Kept { No, UntilTheEnd };

void* loadFromDisk(std::span<const std::uint8_t> bytes, Kept kept, std::string& failure,
                   Module& state) {
    try {
        auto owned = std::make_unique<base::TemporaryFolder>("vm-toolkit");
        const base::TemporaryFolder& folder = *owned;
        const std::filesystem::path file = folder.path() / kFileName;
        {
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            if (!out) {
                failure = "writing " + file.string() + " failed";
                return nullptr;
            }
        }
        void* handle = ::dlopen(file.c_str(), kOpenFlags);
        if (handle == nullptr) {
            failure = loadError();
        } else if (kept == Kept::UntilTheEnd) {
            // Removed by vm::runtime::exit; the state is never destroyed otherwise.
            state.keptFolder = std::move(owned);
            state.keptRemoval.emplace([&state] { state.keptFolder.reset(); });
        }
        return handle;
    } catch (const std::exception& error) {
        failure = error.what();
        return nullptr;
    }
}

// Whether the module is there, loading it on the first call.
bool loadModule(Module& state) {
    if (state.tried) {
        return state.available;
    }
    state.tried = true;
    if (::dlsym(RTLD_DEFAULT, kToolkitRunSymbol) != nullptr) {
        state.handle = RTLD_DEFAULT;
        state.available = true;
        return true;
    }
    if (!state.embedded.empty() &&
        ModuleLoader::storageFromEnvironment() == ModuleLoader::Storage::Disk) {
        state.handle = loadFromDisk(state.embedded, Kept::UntilTheEnd, state.failure, state);
        state.available = state.handle != nullptr;
        return state.available;
    }
    if (!state.embedded.empty()) {
        std::string memoryFailure;
        state.handle = loadFromMemory(state.embedded, memoryFailure);
        if (state.handle == nullptr) {
            std::string diskFailure;
            state.handle = loadFromDisk(state.embedded, Kept::No, diskFailure, state);
            if (state.handle == nullptr) {
                state.failure = "the toolkit module could not be loaded from memory (" +
                                memoryFailure + ") nor from a file (" + diskFailure + ")";
            }
        }
        state.available = state.handle != nullptr;
        return state.available;
    }
    state.handle = ::dlopen(kFileName, kOpenFlags);
    if (state.handle == nullptr) {
        state.failure = std::string("the toolkit module ") + kFileName +
                        " is not part of this program: " + loadError();
    }
    state.available = state.handle != nullptr;
    return state.available;
}

template <class Function>
Function find(const char* symbol, std::string* failure) {
    Module& state = module();
    std::lock_guard lock(state.mutex);
    if (!loadModule(state)) {
        if (failure != nullptr) {
            *failure = state.failure;
        }
        return nullptr;
    }
    void* found = ::dlsym(state.handle, symbol);
    if (found == nullptr && failure != nullptr) {
        *failure = std::string("the toolkit module has no ") + symbol;
    }
    return reinterpret_cast<Function>(found);
}

}  // namespace

void setEmbeddedToolkit(std::span<const std::uint8_t> bytes) {
    Module& state = module();
    std::lock_guard lock(state.mutex);
    state.embedded = bytes;
}

ToolkitRunFunction toolkitRun(std::string* failure) {
    return find<ToolkitRunFunction>(kToolkitRunSymbol, failure);
}

bool showToolkitMessageBox(const std::string& text, const std::string& caption, UINT type) {
    const auto show = find<ToolkitBoxFunction>(kToolkitBoxSymbol, nullptr);
    return show != nullptr && show(&text, &caption, type);
}

}  // namespace vm
