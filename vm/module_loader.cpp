#include "vm/module_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/elf_image.h"
#include "base/errno_text.h"
#include "base/unique_fd.h"

#ifndef MFD_EXEC
// For system headers that lack the flag. A kernel that lacks it is handled in storeInMemory.
#define MFD_EXEC 0x0010U
#endif

namespace vm {
namespace {

// RTLD_NOW makes an unresolved function fail in dlopen, where it can be reported, instead of at
// its first call. RTLD_GLOBAL offers the module's symbols to modules loaded later.
constexpr int kOpenFlags = RTLD_NOW | RTLD_GLOBAL;

std::string fileNameOf(std::string_view className) {
    return "lib" + std::string(className) + ".so";
}

// The class a DT_NEEDED name stands for under the module rule, or nothing.
std::optional<std::string_view> classOfNeeded(std::string_view needed) {
    constexpr std::string_view kPrefix = "lib";
    constexpr std::string_view kSuffix = ".so";
    // "libMain.so" gives "Main". "lib.so" is refused because no class name remains; the length
    // test also keeps the subtraction below from wrapping.
    if (needed.size() <= kPrefix.size() + kSuffix.size() || !needed.starts_with(kPrefix) ||
        !needed.ends_with(kSuffix)) {
        return std::nullopt;
    }
    return needed.substr(kPrefix.size(), needed.size() - kPrefix.size() - kSuffix.size());
}

}  // namespace

// The base is built before module_, so the message uses `module` before it is moved from.
ModuleLoadError::ModuleLoadError(std::string module, const std::string& reason)
    : std::runtime_error("cannot load the module of class " + module + " (" + fileNameOf(module) +
                         "): " + reason),
      module_(std::move(module)) {}

ModuleLoader::Storage ModuleLoader::storageFromEnvironment() {
    const char* setting = std::getenv("VM_MODULES_ON_DISK");  // NOLINT(concurrency-mt-unsafe)
    // Just the exact value "1" selects the disk; unset, empty or "yes" all mean memory.
    return setting != nullptr && std::string_view(setting) == "1" ? Storage::Disk : Storage::Memory;
}

// keepFiles_ records that the disk was asked for. A later fallback changes storage_ alone, so
// files written by a fallback are still removed after loading.
ModuleLoader::ModuleLoader(Storage storage, ModuleSystem& system)
    : storage_(storage), keepFiles_(storage == Storage::Disk), system_(system) {}

bool ModuleLoader::isModuleName(std::string_view name) {
    // With '/' and '.' excluded, a file name built from the class name cannot lead out of the
    // module folder.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '$';
    });
}

std::string ModuleLoader::pathOf(std::string_view className) const {
    auto it = loaded_.find(className);
    // The path is the one used for loading; after a fallback to disk, that file has already been
    // removed.
    return it == loaded_.end() ? std::string() : it->second.second;
}

void* ModuleLoader::load(const ClassContainer& container, std::string_view className) {
    // Holds the classes whose dependencies are being loaded, outermost first. It belongs to one
    // call, so an exception leaves nothing to undo in it.
    std::vector<std::string> chain;
    return loadOne(container, std::string(className), chain);
}

void* ModuleLoader::loadOne(const ClassContainer& container, const std::string& name,
                            std::vector<std::string>& chain) {
    // A finished class is returned at once. If A needs B and C, and both need D, then D is loaded
    // once.
    if (auto it = loaded_.find(name); it != loaded_.end()) {
        return it->second.first;
    }
    if (std::find(chain.begin(), chain.end(), name) != chain.end()) {
        std::string cycle;
        // The text starts at the repeated class: with chain A, B, C and C needing B, it reads "B
        // -> C -> B" and leaves A out.
        for (auto it = std::find(chain.begin(), chain.end(), name); it != chain.end(); ++it) {
            cycle += *it + " -> ";
        }
        throw ModuleLoadError(name,
                              "its container dependencies form a cycle (" + cycle + name + ")");
    }
    if (!isModuleName(name)) {
        throw ModuleLoadError(name,
                              "a class module's name may hold only letters, digits, '_' and '$'");
    }
    const ClassContainer::Entry* entry = container.find(name);
    if (entry == nullptr) {
        throw ModuleLoadError(name, "the class container has no entry of that name");
    }
    std::string reason;
    const std::optional<base::ElfImage> image = base::ElfImage::parse(entry->data, &reason);
    if (!image) {
        throw ModuleLoadError(name, reason);
    }
    if (image->fileType() != ET_DYN) {
        throw ModuleLoadError(
            name, "not an ELF shared object (type " + std::to_string(image->fileType()) + ")");
    }
    if (!image->hasDynamicSection()) {
        throw ModuleLoadError(name, "the ELF object has no dynamic section");
    }
    const std::string soname(image->soname().value_or(""));
    // The dynamic loader matches needed names against the SONAMEs of libraries already loaded, so
    // the two must agree for dependencies loaded here to be found. A missing SONAME counts as
    // empty and is refused.
    if (soname != fileNameOf(name)) {
        throw ModuleLoadError(name, "its SONAME is '" + soname + "', not '" + fileNameOf(name) +
                                        "' as the container entry " + name + " requires");
    }

    chain.push_back(name);
    for (const std::string_view needed : image->needed()) {
        const std::optional<std::string_view> dependency = classOfNeeded(needed);
        // A name with no container entry is left for dlopen to find in the usual way.
        if (dependency && container.find(*dependency) != nullptr) {
            // Must happen before this module's own dlopen, which would otherwise search the system
            // for the dependency and not find the container's copy.
            loadOne(container, std::string(*dependency), chain);
        }
    }
    chain.pop_back();

    std::optional<std::string> path;
    if (storage_ == Storage::Memory) {
        path = storeInMemory(name, entry->data);
    }
    if (!path) {
        // The switch lasts: once memory storage has failed, later modules go straight to disk.
        storage_ = Storage::Disk;
        path = storeOnDisk(name, entry->data);
    }
    void* handle = system_.dlopen(path->c_str(), kOpenFlags);
    // The mapping outlives the file's name, so the folder can go once dlopen returns. Doing this
    // before the handle test cleans up after a failed load too.
    if (storage_ == Storage::Disk && !keepFiles_) {
        removeFolder();
    }
    if (handle == nullptr) {
        throw ModuleLoadError(name, system_.lastLoadError());
    }
    // Recorded only on success, so a failed class can be tried again. Dependencies were recorded
    // first, so order_ lists them before the classes that need them.
    loaded_.emplace(name, std::make_pair(handle, *path));
    order_.push_back(name);
    return handle;
}

// Nothing when memory files cannot serve here, so that the caller falls back to
// the disk; throws when a memory file was made but could not be filled.
std::optional<std::string> ModuleLoader::storeInMemory(const std::string& name,
                                                       std::span<const std::uint8_t> data) {
    const std::string fileName = fileNameOf(name);
    // Kernels with vm.memfd_noexec want executable memfds asked for; older
    // kernels do not know the flag and refuse it.
    int fd = system_.memfdCreate(fileName.c_str(), MFD_CLOEXEC | MFD_EXEC);
    if (fd < 0 && errno == EINVAL) {
        fd = system_.memfdCreate(fileName.c_str(), MFD_CLOEXEC);
    }
    if (fd < 0) {
        return std::nullopt;
    }
    base::UniqueFd file(fd);
    if (!base::writeAll(file.get(), data)) {
        throw ModuleLoadError(name, "cannot copy it into a memory file: " + base::errnoText(errno));
    }
    // The dynamic loader maps the module's code executable; find out with the
    // first memory file whether the system allows that. Its answer holds for
    // every later one, which saves two system calls per module.
    if (!memoryFilesExecutable_) {
        void* probe = ::mmap(nullptr, 1, PROT_READ | PROT_EXEC, MAP_PRIVATE, file.get(), 0);
        if (probe == MAP_FAILED) {
            return std::nullopt;
        }
        ::munmap(probe, 1);
        memoryFilesExecutable_ = true;
    }
    if (processId_.empty()) {
        processId_ = std::to_string(::getpid());
    }
    std::string path = "/proc/" + processId_ + "/fd/" + std::to_string(file.get());
    memoryFiles_.push_back(std::move(file));
    return path;
}

std::string ModuleLoader::storeOnDisk(const std::string& name, std::span<const std::uint8_t> data) {
    if (!folder_) {
        try {
            folder_.emplace("vm-modules");
        } catch (const std::system_error& error) {
            throw ModuleLoadError(name, error.what());
        }
        folderCleanup_.emplace([folder = folder_->path()] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
    }
    std::string path = (folder_->path() / fileNameOf(name)).string();
    base::UniqueFd file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    std::string failure;
    if (!file.valid()) {
        failure = "cannot create " + path + ": " + base::errnoText(errno);
    } else if (!base::writeAll(file.get(), data)) {
        failure = "cannot write " + path + ": " + base::errnoText(errno);
    } else if (const int error = file.close(); error != 0) {
        failure = "cannot write " + path + ": " + base::errnoText(error);
    }
    if (!failure.empty()) {
        if (!keepFiles_) {
            removeFolder();
        }
        throw ModuleLoadError(name, failure);
    }
    return path;
}

// The folder goes with whatever it holds; the next module to store on the disk
// makes a new one.
void ModuleLoader::removeFolder() noexcept {
    // Both are emptied together: storeOnDisk tests folder_ alone and then fills the two anew.
    folderCleanup_.reset();
    folder_.reset();
}

}  // namespace vm
