#pragma once

// A read-only view of an ELF file: its section table and the facts of its
// dynamic section that the tree needs, the SONAME, the DT_NEEDED names and
// the library search lists.
// 32- and 64-bit files of either byte order.
//
// The image views bytes it does not own: section contents and every name it
// gives point into them, so they must outlive it. Every offset, size and count
// read from the file is checked against those bytes before it is used. A
// parsed image is a plain value; any thread may read it.
//
// The dynamic facts come from the section table's SHT_DYNAMIC section when the
// file has a section table, and otherwise from the program headers (PT_DYNAMIC,
// its DT_STRTAB address translated to the file through the PT_LOAD segments),
// as the dynamic loader reads them; so a module whose section table was
// stripped still gives its SONAME and needs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class ElfImage {
public:
    enum class Width { Bits32, Bits64 };
    enum class ByteOrder { LittleEndian, BigEndian };

    struct Section {
        // Empty for section 0 and when the file has no section name table.
        std::string_view name;
        std::uint32_t type = 0;  // SHT_PROGBITS, SHT_NOBITS, ...
        // Empty for sections without contents in the file (SHT_NOBITS, SHT_NULL).
        std::span<const std::uint8_t> contents;
    };

    // Parses the headers. On failure returns nothing and, when `error` is
    // given, says which header, table or entry is wrong.
    static std::optional<ElfImage> parse(std::span<const std::uint8_t> file,
                                         std::string* error = nullptr);

    Width width() const noexcept { return width_; }
    ByteOrder byteOrder() const noexcept { return byteOrder_; }
    // ET_REL, ET_EXEC, ET_DYN, ...
    std::uint16_t fileType() const noexcept { return fileType_; }

    // In the order of the section table, section 0 included; empty when the
    // file has no section table.
    const std::vector<Section>& sections() const noexcept { return sections_; }
    // The first section called `name`, or null.
    const Section* findSection(std::string_view name) const;

    // Whether the file has a dynamic section at all.
    bool hasDynamicSection() const noexcept { return hasDynamic_; }
    // DT_SONAME; nothing when the dynamic section has none.
    const std::optional<std::string_view>& soname() const noexcept { return soname_; }
    // The DT_NEEDED names, in the order of the dynamic section.
    const std::vector<std::string_view>& needed() const noexcept { return needed_; }
    // The library search lists, as written (colon-separated, $ORIGIN unexpanded): DT_RUNPATH,
    // and the older DT_RPATH that the loader reads before the environment's; nothing when the
    // dynamic section has none.
    const std::optional<std::string_view>& runpath() const noexcept { return runpath_; }
    const std::optional<std::string_view>& rpath() const noexcept { return rpath_; }

private:
    class Parser;

    Width width_ = Width::Bits64;
    ByteOrder byteOrder_ = ByteOrder::LittleEndian;
    std::uint16_t fileType_ = 0;
    std::vector<Section> sections_;
    bool hasDynamic_ = false;
    std::optional<std::string_view> soname_;
    std::vector<std::string_view> needed_;
    std::optional<std::string_view> runpath_;
    std::optional<std::string_view> rpath_;
};

}  // namespace base
