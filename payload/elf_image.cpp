/*
 * Parses the section table and dynamic section of an ELF file held in memory. parse works in
 * stages: identification, file header, section headers, names and contents, then the dynamic
 * section with its linked string table. Each stage relies on the bounds checked by the ones before
 * it, so their order matters. Sections keep spans into the caller's buffer, which must outlive the
 * image, while names, SONAME and needed libraries are copies. A failure at any stage returns
 * nothing rather than a partly filled image.
 */
#include "payload/elf_image.h"

#include <elf.h>

#include <cstring>

namespace payload {

namespace {

// Whether [offset, offset + size) lies within a file of `fileSize` bytes,
// without overflowing.
bool within(std::uint64_t offset, std::uint64_t size, std::size_t fileSize) {
    // The subtraction runs only once offset <= fileSize holds, so it cannot wrap. A plain sum
    // could: offset 16 with size 2^64 - 8 adds up to 8 and would pass. An empty range at the very
    // end of the file is accepted.
    return offset <= fileSize && size <= fileSize - offset;
}

// Copies the value out because an offset taken from the file need not be aligned for T. It checks
// no bounds: the caller must have made sure that sizeof(T) bytes are there.
template <typename T>
T readAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The NUL-terminated string at `offset` of a string table, or nothing when the
// offset or the terminator lies outside it.
std::optional<std::string> stringAt(std::span<const std::uint8_t> table, std::uint64_t offset) {
    // This also catches an empty table, so memchr below has at least one byte to search.
    if (offset >= table.size()) {
        return std::nullopt;
    }
    const auto* begin = reinterpret_cast<const char*>(table.data()) + offset;
    const void* nul = std::memchr(begin, 0, table.size() - offset);
    if (!nul) {
        return std::nullopt;
    }
    return std::string(begin, static_cast<const char*>(nul));
}

bool fail(std::string* error, std::string text) {
    if (error) {
        *error = std::move(text);
    }
    return false;
}

}  // namespace

std::optional<ElfImage> ElfImage::parse(std::span<const std::uint8_t> file, std::string* error) {
    // The size test comes first because the comparison, the identification bytes and the header
    // read below all need a full header's worth of bytes.
    if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        fail(error, "not an ELF file (no ELF magic)");
        return std::nullopt;
    }
    if (file[EI_CLASS] != ELFCLASS64 || file[EI_DATA] != ELFDATA2LSB) {
        fail(error, "not a 64-bit little-endian ELF file");
        return std::nullopt;
    }
    const auto header = readAt<Elf64_Ehdr>(file, 0);
    ElfImage image;
    image.fileType_ = header.e_type;
    if (header.e_shoff == 0) {
        return image;  // No section table at all: nothing to find in it.
    }
    // The table is walked in steps of sizeof(Elf64_Shdr), so another entry size would misplace
    // each header after the first.
    if (header.e_shentsize != sizeof(Elf64_Shdr)) {
        fail(error, "section header size " + std::to_string(header.e_shentsize) + " is not " +
                        std::to_string(sizeof(Elf64_Shdr)));
        return std::nullopt;
    }
    // Just one header is checked here, because the section count may itself have to come from it.
    if (!within(header.e_shoff, sizeof(Elf64_Shdr), file.size())) {
        fail(error, "the section table at " + std::to_string(header.e_shoff) +
                        " lies past the end of the file");
        return std::nullopt;
    }
    // With many sections the real count and the name table's index move
    // into the first section header.
    const auto first = readAt<Elf64_Shdr>(file, header.e_shoff);
    const std::uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
    const std::uint64_t namesIndex =
        header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
    // Dividing avoids the overflow that count * sizeof could have, and bounds count before it
    // sizes the vector. With 400 bytes left, 400 / 64 allows 6 headers, and 7 are refused.
    if (count > (file.size() - header.e_shoff) / sizeof(Elf64_Shdr)) {
        fail(error, std::to_string(count) + " section headers at " +
                        std::to_string(header.e_shoff) + " run past the end of the file");
        return std::nullopt;
    }
    std::vector<Elf64_Shdr> headers(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        headers[i] = readAt<Elf64_Shdr>(file, header.e_shoff + i * sizeof(Elf64_Shdr));
    }
    // Returns an empty span for SHT_NOBITS, whose size describes memory and not file bytes, and
    // nothing when the range leaves the file. Callers must keep the two apart: the first is valid,
    // the second an error.
    auto contentsOf = [&](std::uint64_t i) -> std::optional<std::span<const std::uint8_t>> {
        const Elf64_Shdr& h = headers[i];
        if (h.sh_type == SHT_NOBITS) {
            return std::span<const std::uint8_t>();
        }
        if (!within(h.sh_offset, h.sh_size, file.size())) {
            return std::nullopt;
        }
        return file.subspan(h.sh_offset, h.sh_size);
    };
    std::span<const std::uint8_t> names;
    // SHN_UNDEF means that the file has no section name table. The sections then keep empty names,
    // which is no error.
    if (namesIndex != SHN_UNDEF) {
        if (namesIndex >= count) {
            fail(error, "the section name table index " + std::to_string(namesIndex) +
                            " is not below the section count " + std::to_string(count));
            return std::nullopt;
        }
        const auto table = contentsOf(namesIndex);
        if (!table) {
            fail(error, "the section name table runs past the end of the file");
            return std::nullopt;
        }
        names = *table;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto contents = contentsOf(i);
        if (!contents) {
            fail(error, "section " + std::to_string(i) + ": its " +
                            std::to_string(headers[i].sh_size) + " bytes at " +
                            std::to_string(headers[i].sh_offset) + " run past the end of the file");
            return std::nullopt;
        }
        std::string name;
        // Section 0 is the reserved null entry and stays nameless.
        if (i != 0 && !names.empty()) {
            auto found = stringAt(names, headers[i].sh_name);
            if (!found) {
                fail(error, "section " + std::to_string(i) + ": its name offset " +
                                std::to_string(headers[i].sh_name) +
                                " lies outside the name table");
                return std::nullopt;
            }
            name = std::move(*found);
        }
        // Every header adds one section, so sections_ and headers share their indexes. The dynamic
        // section's link below depends on this.
        image.sections_.push_back({std::move(name), headers[i].sh_type, *contents});
    }

    // A second pass, because the string table that a dynamic section links to may come later in
    // the table than the section itself.
    for (std::uint64_t i = 0; i < count; ++i) {
        if (headers[i].sh_type != SHT_DYNAMIC) {
            continue;
        }
        const std::uint64_t link = headers[i].sh_link;
        if (link == SHN_UNDEF || link >= count) {
            fail(error, "the dynamic section's string table index " + std::to_string(link) +
                            " is not a section");
            return std::nullopt;
        }
        const auto strings = image.sections_[link].contents;
        const auto dynamic = image.sections_[i].contents;
        // Stops before a partial entry at the end: entries have 16 bytes, so a section of 40 bytes
        // gives two.
        for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.size();
             at += sizeof(Elf64_Dyn)) {
            const auto entry = readAt<Elf64_Dyn>(dynamic, at);
            // DT_NULL ends the list, and what follows it is not read.
            if (entry.d_tag == DT_NULL) {
                break;
            }
            if (entry.d_tag != DT_NEEDED && entry.d_tag != DT_SONAME) {
                continue;
            }
            auto text = stringAt(strings, entry.d_un.d_val);
            if (!text) {
                fail(error, "dynamic entry at " + std::to_string(at) + ": string offset " +
                                std::to_string(entry.d_un.d_val) +
                                " lies outside the dynamic string table");
                return std::nullopt;
            }
            if (entry.d_tag == DT_SONAME) {
                // Should SONAME occur twice, the later one stays. Needed libraries are all kept,
                // in file order.
                image.soname_ = std::move(*text);
            } else {
                image.needed_.push_back(std::move(*text));
            }
        }
        // Just the first dynamic section is read.
        break;
    }
    return image;
}

// Of sections with the same name the first wins. The pointer leads into sections_, so it is good
// only while this image exists.
const ElfImage::Section* ElfImage::findSection(std::string_view name) const {
    for (const Section& section : sections_) {
        if (section.name == name) {
            return &section;
        }
    }
    return nullptr;
}

}  // namespace payload
