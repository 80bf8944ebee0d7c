// GetModuleHandleA and the resource functions, over the process's resource block.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/code_page.h"
#include "platform/process_resources.h"
#include "platform/resource_block.h"
#include "platform/win32.h"

namespace {

using platform::ProcessResources;
using platform::ResourceView;

// An integer resource id, or a string of the form "#123"; anything else (a
// string name) has no number.
bool resourceNumber(LPCSTR id, WORD& number) {
    // Has to come first: an integer id is a small number in a pointer's place, and reading `id[0]`
    // from it would touch an invalid address.
    if (IS_INTRESOURCE(id)) {
        number = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(id));
        return true;
    }
    if (id[0] != '#' || id[1] == '\0') {
        return false;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(id + 1, &end, 10);
    // `strtoul` skips blanks and takes a sign, so the digit test is what refuses "# 5" and "#-1".
    // The `end` test refuses "#12a", and the range test keeps "#65537" from being cut down to 1.
    if (*end != '\0' || value > 0xFFFF || id[1] < '0' || id[1] > '9') {
        return false;
    }
    number = static_cast<WORD>(value);
    return true;
}

bool isOwnModule(HMODULE module) {
    return module == nullptr || module == ProcessResources::instance().module();
}

// A resource handle is the address of an element in the process's list of views, so it is usable
// only while that list stays in place.
const ResourceView* view(HRSRC resource) {
    return reinterpret_cast<const ResourceView*>(resource);
}

}  // namespace

HMODULE GetModuleHandleA(LPCSTR moduleName) {
    if (moduleName != nullptr) {
        SetLastError(ENOENT);
        return nullptr;
    }
    return ProcessResources::instance().module();
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    if (!isOwnModule(module) || name == nullptr || type == nullptr) {
        SetLastError(EINVAL);
        return nullptr;
    }
    const std::vector<ResourceView>* resources = ProcessResources::instance().resources();
    if (resources == nullptr) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    WORD typeNumber = 0;
    WORD nameNumber = 0;
    // An id without a number does not end the search early: the loop still has to learn whether
    // the type occurs, because that decides which error is reported.
    const bool typeKnown = resourceNumber(type, typeNumber);
    const bool nameKnown = resourceNumber(name, nameNumber);
    bool typeSeen = false;
    for (const ResourceView& resource : *resources) {
        if (!typeKnown || resource.type != typeNumber) {
            continue;
        }
        typeSeen = true;
        if (nameKnown && resource.name == nameNumber) {
            // The first match wins; entries that differ only in language are not told apart.
            return reinterpret_cast<HRSRC>(const_cast<ResourceView*>(&resource));
        }
    }
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    if (!isOwnModule(module) || resource == nullptr) {
        SetLastError(EINVAL);
        return 0;
    }
    return static_cast<DWORD>(view(resource)->data.size());
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    if (!isOwnModule(module) || resource == nullptr) {
        SetLastError(EINVAL);
        return nullptr;
    }
    // The data of an empty resource still has an address: that of the view.
    const ResourceView* found = view(resource);
    if (found->data.empty()) {
        return const_cast<ResourceView*>(found);
    }
    return const_cast<std::uint8_t*>(found->data.data());
}

// `LoadResource` already returned the address of the data, so there is nothing left to resolve.
LPVOID LockResource(HGLOBAL loaded) {
    return loaded;
}

BOOL FreeResource(HGLOBAL loaded) {
    (void)loaded;
    // Loading allocates nothing, so nothing is released. FALSE is the Win32 result for success
    // here.
    return FALSE;
}

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax) {
    if (buffer == nullptr || bufferMax <= 0) {
        SetLastError(EINVAL);
        return 0;
    }
    // Done before any lookup, so the failures below leave an empty string and not the buffer's old
    // contents.
    buffer[0] = '\0';
    // The largest id let through, 65535, gives block 4096, which still fits an integer resource
    // id.
    if (id > 0xFFFF) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // Block b of the string table holds the strings 16 * (b - 1) to 16 * b - 1.
    // Integer resource ids travel as pointers, as the Win32 interface has it.
    const HRSRC block = FindResourceA(
        instance, MAKEINTRESOURCEA((id >> 4) + 1),  // NOLINT(performance-no-int-to-ptr)
        RT_STRING);                                 // NOLINT(performance-no-int-to-ptr)
    // `FindResourceA` has set the last error already.
    if (block == nullptr) {
        return 0;
    }
    // The low four bits pick the string within the block: id 100 is in block 100 / 16 + 1 = 7, at
    // index 4.
    const std::optional<std::u16string> text =
        platform::stringOfTableBlock(view(block)->data, id & 15);
    if (!text) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);  // a block cut short
        return 0;
    }
    std::string ansi;
    // The limit of `bufferMax - 1` bytes keeps one free for the NUL, which the copy below relies
    // on.
    const platform::CodePageResult result =
        platform::encodeFromUtf16(platform::charsetOfCodePage(CP_ACP), *text, "?", ansi,
                                  static_cast<std::size_t>(bufferMax - 1));
    if (result.errorNumber != 0) {
        SetLastError(static_cast<DWORD>(result.errorNumber));
        return 0;
    }
    std::memcpy(buffer, ansi.data(), ansi.size());
    buffer[ansi.size()] = '\0';
    // An empty string returns 0 just as a failure does, but without setting the last error here.
    return static_cast<int>(ansi.size());
}
