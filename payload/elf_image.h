#pragma once

// A read-only view of a 64-bit little-endian ELF file's section table and
// dynamic section: enough to tell whether an executable already carries a
// resource section, to take that section's bytes, and to read a module's
// SONAME and DT_NEEDED list. It does not own the bytes it views; every offset
// and size read from the file is checked against them first.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace payload {

class ElfImage {
public:
    struct Section {
        std::string name;
        std::uint32_t type = 0;
        // Empty for sections without contents in the file (SHT_NOBITS).
        std::span<const std::uint8_t> contents;
    };

    // Parses the headers. On failure returns nothing and, when `error` is
    // given, says which header or which section is wrong.
    static std::optional<ElfImage> parse(std::span<const std::uint8_t> file,
                                         std::string* error = nullptr);

    // ET_EXEC, ET_DYN, ...
    std::uint16_t fileType() const { return fileType_; }
    const std::vector<Section>& sections() const { return sections_; }
    // The first section called `name`, or null.
    const Section* findSection(std::string_view name) const;
    // From the dynamic section; empty when there is none.
    const std::optional<std::string>& soname() const { return soname_; }
    const std::vector<std::string>& needed() const { return needed_; }

private:
    std::uint16_t fileType_ = 0;
    std::vector<Section> sections_;
    std::optional<std::string> soname_;
    std::vector<std::string> needed_;
};

}  // namespace payload
