#pragma once

// Reads one section of an ELF file through its section headers (not its
// program headers), so that a section added after linking and never loaded,
// such as ".rsrc", is found. 32- and 64-bit files of either byte order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class ElfSectionStatus { Found, NoSuchSection, Unreadable };

struct ElfSectionResult {
    ElfSectionStatus status = ElfSectionStatus::Unreadable;
    std::vector<std::uint8_t> contents;  // when Found
    std::string error;                   // when Unreadable: what, on which file, why
};

// Reads section `name` of the file at `path`, checking every offset and size
// against the file's length.
ElfSectionResult readElfSection(const std::string& path, std::string_view name);

}  // namespace platform
