#pragma once

// What the execution component needs from a class module's dynamic section:
// its SONAME and its DT_NEEDED names. The module is read from its bytes in the
// class container before it is loaded, so the reader stays within them
// whatever the headers say.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vm {

// Read once per module by the module loader; a plain value.
struct ElfDynamicInfo {
    std::string soname;               // empty when the module has none
    std::vector<std::string> needed;  // in the order of the dynamic section

    // Reads a 64-bit little-endian ELF shared object. On failure returns
    // nothing and, when `error` is given, says which header or table is wrong.
    static std::optional<ElfDynamicInfo> read(std::span<const std::uint8_t> module,
                                              std::string* error = nullptr);
};

}  // namespace vm
