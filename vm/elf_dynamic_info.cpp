/*
 * Reads a shared object's SONAME and needed library names straight from its bytes, without loading
 * it. The checks run from the outside in: ELF header, program header table, dynamic segment,
 * string table. Each stage relies on bounds that the one before has proved. Dynamic entries hold
 * offsets into the string table, so these are gathered first and turned into text once the table
 * has been found. A failed check returns nothing, never a partly filled result.
 */
#include "vm/elf_dynamic_info.h"

#include <elf.h>

#include <cstring>

namespace vm {
namespace {

// A null `error` means the caller wants just the outcome; the reason is then dropped.
bool fail(std::string* error, const std::string& reason) {
    if (error != nullptr) {
        *error = reason;
    }
    return false;
}

// Copies a record out of the module when it lies wholly inside it; the
// module's bytes need not be aligned.
template <typename Record>
bool readRecord(std::span<const std::uint8_t> module, std::uint64_t offset, Record* out) {
    // Subtracting from the size instead of adding to the offset keeps a huge offset from wrapping
    // around. With 100 bytes and offset 90, the 10 bytes left are too few for a 16-byte Elf64_Dyn,
    // so the read is refused.
    if (offset > module.size() || module.size() - offset < sizeof(Record)) {
        return false;
    }
    std::memcpy(out, module.data() + offset, sizeof(Record));
    return true;
}

}  // namespace

std::optional<ElfDynamicInfo> ElfDynamicInfo::read(std::span<const std::uint8_t> module,
                                                   std::string* error) {
    Elf64_Ehdr header;
    // The copy must come first: the magic bytes are compared in `header`, which is unset when the
    // read fails.
    if (!readRecord(module, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        fail(error, "not an ELF object (no ELF header in its " + std::to_string(module.size()) +
                        " bytes)");
        return std::nullopt;
    }
    // The code below reads Elf64 records with their fields as stored, so another class or byte
    // order would be misread.
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB) {
        fail(error, "not a 64-bit little-endian ELF object");
        return std::nullopt;
    }
    if (header.e_type != ET_DYN) {
        fail(error, "not an ELF shared object (type " + std::to_string(header.e_type) + ")");
        return std::nullopt;
    }
    // Larger entries are accepted, because the walk steps by e_phentsize. The check also excludes
    // zero, by which the next check would divide.
    if (header.e_phentsize < sizeof(Elf64_Phdr)) {
        fail(error, "ELF program header entries of " + std::to_string(header.e_phentsize) +
                        " bytes are too small");
        return std::nullopt;
    }
    // 64-bit sums of 16-bit and 64-bit fields: the table end is checked against
    // the module size without overflowing as long as the offset is inside it.
    if (header.e_phoff > module.size() ||
        (module.size() - header.e_phoff) / header.e_phentsize < header.e_phnum) {
        // The room is counted in whole entries. With 1000 bytes, offset 64 and 56-byte entries,
        // 936 / 56 gives 16, so a count of 17 is refused here.
        fail(error, "the ELF program header table (offset " + std::to_string(header.e_phoff) +
                        ", " + std::to_string(header.e_phnum) +
                        " entries) lies past the end of the module");
        return std::nullopt;
    }

    // Kept for later: the string table's address can be turned into a file offset only through the
    // segment that maps it.
    std::vector<Elf64_Phdr> loads;
    std::optional<Elf64_Phdr> dynamic;
    for (std::uint64_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        if (!readRecord(module, header.e_phoff + i * header.e_phentsize, &segment)) {
            break;  // not reached: the whole table was checked above
        }
        if (segment.p_type == PT_LOAD) {
            // The first PT_DYNAMIC wins; further ones are ignored.
            loads.push_back(segment);
        } else if (segment.p_type == PT_DYNAMIC && !dynamic) {
            dynamic = segment;
        }
    }
    if (!dynamic) {
        fail(error, "the ELF object has no dynamic section");
        return std::nullopt;
    }
    if (dynamic->p_offset > module.size() ||
        module.size() - dynamic->p_offset < dynamic->p_filesz) {
        fail(error, "the ELF dynamic section (offset " + std::to_string(dynamic->p_offset) +
                        ", size " + std::to_string(dynamic->p_filesz) +
                        ") lies past the end of the module");
        return std::nullopt;
    }

    std::optional<std::uint64_t> stringTableAddress;
    std::uint64_t stringTableSize = 0;
    std::optional<std::uint64_t> sonameOffset;
    std::vector<std::uint64_t> neededOffsets;
    // The division drops an incomplete last entry: 40 bytes hold two 16-byte entries, and the last
    // 8 bytes are not read.
    const std::uint64_t dynamicCount = dynamic->p_filesz / sizeof(Elf64_Dyn);
    for (std::uint64_t i = 0; i < dynamicCount; ++i) {
        Elf64_Dyn entry{};
        if (!readRecord(module, dynamic->p_offset + i * sizeof(Elf64_Dyn), &entry) ||
            entry.d_tag == DT_NULL) {
            break;
        }
        // Tags may come in any order, so names are not resolved here. A repeated tag overwrites
        // the earlier value, except DT_NEEDED, where each entry adds a name.
        switch (entry.d_tag) {
            case DT_STRTAB:
                stringTableAddress = entry.d_un.d_ptr;
                break;
            case DT_STRSZ:
                stringTableSize = entry.d_un.d_val;
                break;
            case DT_SONAME:
                sonameOffset = entry.d_un.d_val;
                break;
            case DT_NEEDED:
                neededOffsets.push_back(entry.d_un.d_val);
                break;
            default:
                break;
        }
    }

    ElfDynamicInfo info;
    // Having no names is a valid result, and it needs no string table, so a missing one is not an
    // error here.
    if (!sonameOffset && neededOffsets.empty()) {
        return info;
    }
    if (!stringTableAddress) {
        fail(error, "the ELF dynamic section names libraries but has no string table");
        return std::nullopt;
    }
    // The string table is given as a load address; find the file bytes that
    // the loader maps there.
    std::optional<std::uint64_t> stringTableOffset;
    for (const Elf64_Phdr& load : loads) {
        // A segment that starts above the address cannot hold it, and the unsigned subtraction
        // below would wrap.
        if (*stringTableAddress < load.p_vaddr) {
            continue;
        }
        const std::uint64_t delta = *stringTableAddress - load.p_vaddr;
        // p_filesz is used because memory beyond it is zero-filled and has no bytes in the file.
        // For a segment at address 0x1000 and file offset 0x200, a table at 0x1340 has delta 0x340
        // and lies at file offset 0x540. The last two conditions keep that sum inside the module.
        if (delta <= load.p_filesz && load.p_filesz - delta >= stringTableSize &&
            load.p_offset <= module.size() && delta <= module.size() - load.p_offset) {
            stringTableOffset = load.p_offset + delta;
            break;
        }
    }
    // The segment sizes are the headers' own claims, so the table's end is also checked against
    // the real module size. The offset is at most that size, so the subtraction cannot wrap.
    if (!stringTableOffset || module.size() - *stringTableOffset < stringTableSize) {
        fail(error, "the ELF dynamic string table (address " + std::to_string(*stringTableAddress) +
                        ", size " + std::to_string(stringTableSize) +
                        ") does not lie in the module's loaded bytes");
        return std::nullopt;
    }
    const auto* table = reinterpret_cast<const char*>(module.data() + *stringTableOffset);
    auto stringAt = [&](std::uint64_t offset, std::string* out) {
        // Refusing an offset equal to the size leaves the search below at least one byte.
        if (offset >= stringTableSize) {
            return false;
        }
        // The terminator must lie inside the table; otherwise the string would run on into
        // unrelated bytes.
        const void* nul = std::memchr(table + offset, 0, stringTableSize - offset);
        if (nul == nullptr) {
            return false;
        }
        out->assign(table + offset, static_cast<const char*>(nul));
        return true;
    };
    if (sonameOffset && !stringAt(*sonameOffset, &info.soname)) {
        fail(error, "the ELF SONAME (string " + std::to_string(*sonameOffset) +
                        ") lies outside the dynamic string table");
        return std::nullopt;
    }
    // One bad name rejects the whole module, so `needed` is complete whenever a result is
    // returned.
    for (std::uint64_t offset : neededOffsets) {
        std::string name;
        if (!stringAt(offset, &name)) {
            fail(error, "an ELF DT_NEEDED name (string " + std::to_string(offset) +
                            ") lies outside the dynamic string table");
            return std::nullopt;
        }
        info.needed.push_back(std::move(name));
    }
    return info;
}

}  // namespace vm
