#include "vm/execution_object.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/elf_image.h"
#include "platform/utf16.h"
#include "vm/application_runner.h"
#include "vm/error_info.h"
#include "vm/overlapped_task.h"
#include "vm/runtime.h"

namespace vm {
namespace {

// `text` must be non-null and end in a zero, so callers test for null first. The view borrows the
// characters.
std::u16string_view wideView(LPCWSTR text) {
    std::size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return {text, length};
}

// Whether a module's dynamic symbol table names `symbol`: it exports (or uses) it. Read from
// the container's bytes, before the module is loaded. Each entry's name is read where the
// entry points into the string table: the linker may keep a name only as the tail of a longer
// one (a sanitizer's "__odr_asan.<name>", for instance).
bool declaresSymbol(std::span<const std::uint8_t> module, const std::string& symbol) {
    const std::optional<base::ElfImage> image = base::ElfImage::parse(module);
    const base::ElfImage::Section* strings = image ? image->findSection(".dynstr") : nullptr;
    const base::ElfImage::Section* symbols = image ? image->findSection(".dynsym") : nullptr;
    // The modules are this machine's own: little-endian, of either width.
    if (strings == nullptr || symbols == nullptr || module[EI_DATA] != ELFDATA2LSB) {
        return false;
    }
    const std::size_t entrySize =
        module[EI_CLASS] == ELFCLASS64 ? sizeof(Elf64_Sym) : sizeof(Elf32_Sym);
    const std::string_view table(reinterpret_cast<const char*>(strings->contents.data()),
                                 strings->contents.size());
    const std::span<const std::uint8_t> entries = symbols->contents;
    for (std::size_t at = 0; at + entrySize <= entries.size(); at += entrySize) {
        // st_name comes first in both widths.
        std::uint32_t name = 0;
        std::memcpy(&name, entries.data() + at, sizeof name);
        if (name < table.size() && table.size() - name > symbol.size() &&
            table.compare(name, symbol.size(), symbol) == 0 &&
            table[name + symbol.size()] == '\0') {
            return true;
        }
    }
    return false;
}

// The caller receives the new object's single reference. The old value of `*error` is overwritten
// without a release, which is why RunApplication nulls it first.
HRESULT fail(IErrorInfo** error, HRESULT result, const std::string& description) {
    *error = ErrorInfo::create(description);
    return result;
}

}  // namespace

ExecutionObject* ExecutionObject::create(ModuleSystem& system) {
    return new ExecutionObject(system);
}

ExecutionObject::ExecutionObject(ModuleSystem& system) : system_(system) {}

HRESULT ExecutionObject::SelectClassSource(DWORD kind, const void* data, DWORD size) {
    // S_FALSE is a success code, so a caller must compare with S_OK to learn whether the source
    // was taken.
    if (kind != kClassSourceResource) {
        return S_FALSE;
    }
    if (data == nullptr || size != sizeof(ClassSource)) {
        return E_INVALIDARG;
    }
    ClassSource source;
    // Copied because `data` is an untyped pointer that need not be aligned for ClassSource.
    std::memcpy(&source, data, sizeof source);
    // The old container goes before the lookup, so a failed selection leaves nothing selected and
    // RunApplication then gives E_UNEXPECTED.
    container_.reset();
    sourceError_.clear();

    // Cleared so that a nonzero value read below was set during this lookup and is not left over
    // from earlier calls.
    SetLastError(0);
    // Integer resource names travel as pointers.
    LPCSTR name = MAKEINTRESOURCEA(source.resourceNumber);  // NOLINT(performance-no-int-to-ptr)
    LPCSTR type = RT_RCDATA;                                // NOLINT(performance-no-int-to-ptr)
    HRSRC resource = FindResourceA(source.module, name, type);
    // A null from one step passes through the rest, so a single test of `bytes` covers all three.
    HGLOBAL loaded = resource != nullptr ? LoadResource(source.module, resource) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) {
        // Read before the message is built, since later calls may change the last error.
        const DWORD lastError = GetLastError();
        sourceError_ = "the class container resource " + std::to_string(source.resourceNumber) +
                       " cannot be found (error " + std::to_string(lastError) + ")";
        // HRESULT_FROM_WIN32(0) would be S_OK, so a failure that left no error code is reported as
        // E_FAIL.
        return lastError != 0 ? HRESULT_FROM_WIN32(lastError) : E_FAIL;
    }
    const DWORD length = SizeofResource(source.module, resource);
    // No copy: the resource block lives as long as the process, and the
    // container is read in place.
    container_ = ClassContainer::parse(
        std::span(static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(length)),
        &sourceError_);
    return container_ ? S_OK : E_FAIL;
}

HRESULT ExecutionObject::RunApplication(const ExecuteRequest* request, IErrorInfo** error) {
    if (error == nullptr) {
        return E_POINTER;
    }
    *error = nullptr;
    if (request == nullptr || request->className == nullptr) {
        return E_POINTER;
    }
    // A null argument array is accepted as long as the count is zero.
    if (request->size != sizeof(ExecuteRequest) ||
        (request->arguments == nullptr && request->argumentCount != 0)) {
        return E_INVALIDARG;
    }
    return runSelected(*request, error);
}

HRESULT ExecutionObject::runSelected(const ExecuteRequest& request, IErrorInfo** error) {
    if (!container_) {
        return fail(error, E_UNEXPECTED,
                    "No class source has been selected, so no class can be run.");
    }
    std::string className;
    try {
        className = platform::utf16ToUtf8(wideView(request.className));
    } catch (const std::invalid_argument&) {
        // A name that is not valid UTF-16 names no entry.
        return kVmMainClassNotFound;
    }
    if (container_->find(className) == nullptr) {
        return kVmMainClassNotFound;
    }

    std::vector<std::string> arguments;
    arguments.reserve(request.argumentCount);
    for (DWORD i = 0; i < request.argumentCount; ++i) {
        if (request.arguments[i] == nullptr) {
            return fail(error, E_INVALIDARG, "Argument " + std::to_string(i + 1) + " is null.");
        }
        try {
            arguments.push_back(platform::utf16ToUtf8(wideView(request.arguments[i])));
        } catch (const std::invalid_argument& reason) {
            return fail(
                error, E_INVALIDARG,
                "Argument " + std::to_string(i + 1) + " is not valid text: " + reason.what());
        }
    }

    if (!loader_) {
        loader_.emplace(ModuleLoader::storageFromEnvironment(), system_);
    }
    // The modules load while the toolkit starts: both take milliseconds, and
    // neither needs the other until the entry point is called.
    void* module = nullptr;
    std::optional<std::string> loadFailure;
    OverlappedTask load([this, &module, &loadFailure, &className] {
        try {
            module = loader_->load(*container_, className);
        } catch (const ModuleLoadError& reason) {
            loadFailure = reason.what();
        }
    });
    const auto lookup = [&]() -> ApplicationRunner::EntryPoint {
        load.finish();
        if (loadFailure) {
            return {nullptr, E_FAIL, *loadFailure};
        }
        const std::string symbol = "vmMain_" + className;
        auto entryPoint = reinterpret_cast<MainFunction>(::dlsym(module, symbol.c_str()));
        if (entryPoint == nullptr) {
            return {nullptr, kVmMainClassNotFound, {}};
        }
        return {entryPoint, S_OK, {}};
    };

    // The application may load more of its classes while it runs, or have them loaded while
    // the toolkit starts; a class it asked for beforehand is waited for where it is needed.
    struct Preload {
        void* handle = nullptr;
        std::optional<std::string> failure;
        std::unique_ptr<OverlappedTask> task;
    };
    std::map<std::string, std::unique_ptr<Preload>> preloads;
    // The application may ask from any of its threads (a connection thread that needs a part
    // only now); the loader and the preloads serve one at a time. Recursive, for a module
    // whose static initialisers ask for a class while it loads.
    std::recursive_mutex classLoading;
    // The loader serves one thread at a time: whatever loads is waited for before more does.
    const auto finishLoading = [&load, &preloads] {
        load.finish();
        for (auto& [name, preload] : preloads) {
            preload->task->finish();
        }
    };
    const auto loadNow = [this, &preloads, &finishLoading,
                          &classLoading](const std::string& name) -> void* {
        const std::lock_guard lock(classLoading);
        if (const auto it = preloads.find(name); it != preloads.end()) {
            it->second->task->finish();
            if (it->second->failure) {
                throw std::runtime_error(*it->second->failure);
            }
            return it->second->handle;
        }
        if (container_->find(name) == nullptr) {
            throw std::runtime_error("cannot load the class " + name +
                                     ": the class container has no entry of that name");
        }
        finishLoading();
        return loader_->load(*container_, name);
    };
    const auto loadSoon = [this, &preloads, &finishLoading, &classLoading](
                              const std::string& name, std::function<void(void*)> afterLoad) {
        const std::lock_guard lock(classLoading);
        if (container_->find(name) == nullptr || preloads.count(name) != 0) {
            return;
        }
        finishLoading();
        auto preload = std::make_unique<Preload>();
        Preload* const loading = preload.get();
        preload->task = std::make_unique<OverlappedTask>(
            [this, loading, name, afterLoad = std::move(afterLoad)] {
                try {
                    loading->handle = loader_->load(*container_, name);
                } catch (const ModuleLoadError& reason) {
                    loading->failure = reason.what();
                    return;
                }
                if (afterLoad) {
                    try {
                        afterLoad(loading->handle);
                    } catch (...) {
                        // The module's own work; the load itself went well.
                    }
                }
            });
        preloads.emplace(name, std::move(preload));
    };
    runtime::setClassLoader(loadNow, loadSoon);
    // A class that can tell from its arguments that it needs no toolkit says so; its module
    // is loaded first, since the answer decides whether the toolkit starts at all.
    Toolkit toolkit = Toolkit::Needed;
    const std::string choiceSymbol = "vmToolkit_" + className;
    if (declaresSymbol(container_->find(className)->data, choiceSymbol)) {
        load.finish();
        auto choice =
            loadFailure ? nullptr
                        : reinterpret_cast<ToolkitFunction>(::dlsym(module, choiceSymbol.c_str()));
        if (choice != nullptr) {
            try {
                toolkit = choice(arguments);
            } catch (...) {
                // The entry point meets the same arguments and reports what is wrong with them.
                toolkit = Toolkit::Needed;
            }
        }
    }
    const Fonts fonts =
        declaresSymbol(container_->find(className)->data, "vmFontsAtStart_" + className)
            ? Fonts::AtStart
            : Fonts::OnFirstUse;
    const ApplicationRunner::Outcome outcome =
        ApplicationRunner::run(className, lookup, arguments, toolkit, fonts);
    runtime::setClassLoader({});
    // A load that another thread of the application still has under way ends first.
    { const std::lock_guard lock(classLoading); }
    if (!outcome.error.empty()) {
        return fail(error, outcome.result, outcome.error);
    }
    return outcome.result;
}

}  // namespace vm
