/*
 * Turns the bytes of an ELF file into an ElfImage, decoding each field byte by byte at offsets
 * from a per-class table, so the host's byte order and alignment do not matter. Parser reads the
 * header first, since it settles the layout and byte order for the later reads. It then follows
 * the section table when that has entries, and the program headers otherwise. Both routes collect
 * the dynamic entries as offsets and then resolve them against a string table. The first error
 * found ends the parse, and the partly filled image is dropped.
 */
#include "base/elf_image.h"

#include <elf.h>

#include <cstring>

namespace base {
namespace {

// Where the fields read lie in the records of one ELF class. Addresses,
// offsets and sizes ("words") are 4 or 8 bytes wide; the other fields used
// have the same width in both classes.
struct Layout {
    std::size_t word;
    // File header.
    std::size_t headerSize, phoff, shoff, phentsize, phnum, shentsize, shnum, shstrndx;
    // Section header.
    std::size_t sectionSize, shName, shType, shOffset, shSize, shLink;
    // Program header.
    std::size_t segmentSize, pType, pOffset, pVaddr, pFilesz;
    // Dynamic entry: a tag and a value, one word each.
    std::size_t dynamicSize;
};

// Byte offsets of the fields in Elf32_Ehdr, Elf32_Shdr, Elf32_Phdr and Elf32_Dyn of <elf.h>.
constexpr Layout kLayout32 = {.word = 4,
                              .headerSize = 52,
                              .phoff = 28,
                              .shoff = 32,
                              .phentsize = 42,
                              .phnum = 44,
                              .shentsize = 46,
                              .shnum = 48,
                              .shstrndx = 50,
                              .sectionSize = 40,
                              .shName = 0,
                              .shType = 4,
                              .shOffset = 16,
                              .shSize = 20,
                              .shLink = 24,
                              .segmentSize = 32,
                              .pType = 0,
                              .pOffset = 4,
                              .pVaddr = 8,
                              .pFilesz = 16,
                              .dynamicSize = 8};

// Entry address and both table offsets of the file header grow by 4 bytes each, which moves the
// fields after them by 12: phentsize goes from 42 to 54. In a program header the flags also move
// up next to the type, so pOffset is 8 where ELF32 has 4.
constexpr Layout kLayout64 = {.word = 8,
                              .headerSize = 64,
                              .phoff = 32,
                              .shoff = 40,
                              .phentsize = 54,
                              .phnum = 56,
                              .shentsize = 58,
                              .shnum = 60,
                              .shstrndx = 62,
                              .sectionSize = 64,
                              .shName = 0,
                              .shType = 4,
                              .shOffset = 24,
                              .shSize = 32,
                              .shLink = 40,
                              .segmentSize = 56,
                              .pType = 0,
                              .pOffset = 8,
                              .pVaddr = 16,
                              .pFilesz = 32,
                              .dynamicSize = 16};

// Whether [offset, offset + size) lies within `total` bytes, without
// overflowing.
bool within(std::uint64_t offset, std::uint64_t size, std::size_t total) {
    // The subtraction runs only once offset <= total, so it cannot wrap, while offset + size
    // could. With a total of 100, offset 96 and size 8 fail because 8 > 4; offset 100 with size 0
    // passes.
    return offset <= total && size <= total - offset;
}

// The NUL-terminated string at `offset` of a string table, or nothing when the
// offset or the terminator lies outside it.
std::optional<std::string_view> stringAt(std::span<const std::uint8_t> table,
                                         std::uint64_t offset) {
    // This test comes first because the pointer and the search length below both rely on it. An
    // empty table gives nothing, even for offset 0.
    if (offset >= table.size()) {
        return std::nullopt;
    }
    const char* begin = reinterpret_cast<const char*>(table.data()) + offset;
    // The search stops at the end of the table, so a last string without its terminator is refused
    // instead of read on into the bytes that follow.
    const auto* nul = static_cast<const char*>(std::memchr(begin, 0, table.size() - offset));
    if (nul == nullptr) {
        return std::nullopt;
    }
    // The view leaves the terminator out. In a table "\0lib\0", offset 1 gives "lib" and offset 0
    // an empty string, which counts as found.
    return std::string_view(begin, static_cast<std::size_t>(nul - begin));
}

std::string str(std::uint64_t value) {
    return std::to_string(value);
}

// What a dynamic section says about names; offsets into its string table.
struct DynamicNames {
    // An address in memory, not a file offset. The section route does not use it, since there
    // sh_link names the string table.
    std::optional<std::uint64_t> stringTableAddress;  // DT_STRTAB
    // Stays 0 when the entry is missing; the program header route then gets an empty table, in
    // which no name resolves.
    std::uint64_t stringTableSize = 0;                // DT_STRSZ
    std::optional<std::uint64_t> soname;
    // One offset for each DT_NEEDED in file order, duplicates included; the single-valued tags
    // keep the last value seen.
    std::vector<std::uint64_t> needed;
    std::optional<std::uint64_t> runpath;  // DT_RUNPATH
    std::optional<std::uint64_t> rpath;    // DT_RPATH
};

// The file range of a segment and the address it is loaded at. It describes PT_DYNAMIC too, whose
// address is not used.
struct Load {
    std::uint64_t offset;
    std::uint64_t address;
    std::uint64_t fileSize;
};

}  // namespace

// Fills the private members of one ElfImage, which a nested class may reach. An instance serves a
// single run(), because run() moves the image out.
class ElfImage::Parser {
public:
    Parser(std::span<const std::uint8_t> file, std::string* error) : file_(file), error_(error) {}

    std::optional<ElfImage> run() {
        if (!readHeader()) {
            return std::nullopt;
        }
        // A sectionCount_ of 0 selects the program headers. On the other route the sections come
        // first, because readDynamicFromSections indexes image_.sections_. A section table without
        // SHT_DYNAMIC means no dynamic facts; the program headers are not tried after it.
        const bool ok = sectionCount_ > 0 ? readSections() && readDynamicFromSections()
                                          : readDynamicFromSegments();
        if (!ok) {
            return std::nullopt;
        }
        // image_ is a member, so returning it without the move would copy its vectors.
        return std::move(image_);
    }

private:
    // A field of `width` bytes at `at` of `record`, which the caller has
    // checked to hold it.
    std::uint64_t field(std::span<const std::uint8_t> record, std::size_t at,
                        std::size_t width) const {
        // Goes from the most significant byte down: the first byte of the field in a big-endian
        // file, the last in a little-endian one. The bytes 34 12 read with width 2 give 0x1234 as
        // little-endian and 0x3412 as big-endian.
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t index = bigEndian_ ? at + i : at + width - 1 - i;
            value = (value << 8) | record[index];
        }
        return value;
    }
    std::uint64_t half(std::span<const std::uint8_t> record, std::size_t at) const {
        return field(record, at, 2);
    }
    std::uint64_t u32(std::span<const std::uint8_t> record, std::size_t at) const {
        return field(record, at, 4);
    }
    std::uint64_t word(std::span<const std::uint8_t> record, std::size_t at) const {
        // Needs layout_, so it may be called only after readHeader has recognised the class.
        return field(record, at, layout_->word);
    }

    // Returns false so that a check can record its message and leave in one statement, as in
    // "return fail(...)".
    bool fail(std::string text) const {
        if (error_ != nullptr) {
            *error_ = std::move(text);
        }
        return false;
    }

    std::string pastTheEnd() const {
        return "runs past the end of the file's " + str(file_.size()) + " bytes";
    }

    bool readHeader() {
        // The class and byte order lie within the first EI_NIDENT bytes, so those must exist
        // before either is read. How long the whole header is depends on the class, so that check
        // has to wait.
        if (file_.size() < EI_NIDENT || std::memcmp(file_.data(), ELFMAG, SELFMAG) != 0) {
            return fail("not an ELF object: no ELF magic at the start of its " + str(file_.size()) +
                        " bytes");
        }
        switch (file_[EI_CLASS]) {
            case ELFCLASS32:
                layout_ = &kLayout32;
                image_.width_ = Width::Bits32;
                break;
            case ELFCLASS64:
                layout_ = &kLayout64;
                image_.width_ = Width::Bits64;
                break;
            default:
                return fail("the ELF header names an unknown class " + str(file_[EI_CLASS]));
        }
        // Must be settled before the first call of field(), which reads bigEndian_. The
        // identification bytes are single bytes and need no order.
        switch (file_[EI_DATA]) {
            case ELFDATA2LSB:
                image_.byteOrder_ = ByteOrder::LittleEndian;
                break;
            case ELFDATA2MSB:
                bigEndian_ = true;
                image_.byteOrder_ = ByteOrder::BigEndian;
                break;
            default:
                return fail("the ELF header names an unknown byte order " + str(file_[EI_DATA]));
        }
        // A file of 20 bytes passes the first check and stops here, as even the smaller header
        // takes 52.
        if (file_.size() < layout_->headerSize) {
            return fail("not an ELF object: its " + str(file_.size()) +
                        " bytes cut the ELF header of " + str(layout_->headerSize) +
                        " bytes short");
        }
        const auto header = file_.first(layout_->headerSize);
        // The file type follows the 16 identification bytes in both classes, so it needs no Layout
        // entry.
        image_.fileType_ = static_cast<std::uint16_t>(half(header, 16));
        // The program header fields are only stored here. readDynamicFromSegments checks them, so
        // a file read through its sections is not refused for a bad program header table.
        phoff_ = word(header, layout_->phoff);
        phentsize_ = half(header, layout_->phentsize);
        phnum_ = half(header, layout_->phnum);
        return readSectionTableExtent(header);
    }

    // The section table's place, count and name table index, which files of
    // many sections keep in section 0.
    bool readSectionTableExtent(std::span<const std::uint8_t> header) {
        shoff_ = word(header, layout_->shoff);
        // sectionCount_ stays 0 on this return, which is what sends run() to the program headers.
        if (shoff_ == 0) {
            return true;  // no section table
        }
        shentsize_ = half(header, layout_->shentsize);
        sectionCount_ = half(header, layout_->shnum);
        namesIndex_ = half(header, layout_->shstrndx);
        // Larger entries are accepted, and their size is used as the stride. Smaller ones would
        // let sectionHeader read beyond an entry, and 0 would make the division below divide by
        // zero.
        if (shentsize_ < layout_->sectionSize) {
            return fail("the ELF header's section header entries of " + str(shentsize_) +
                        " bytes are too small for the " + str(layout_->sectionSize) +
                        " bytes of one");
        }
        // Both header fields are 16 bits wide and have an escape for large tables: a count of 0
        // puts the real count in sh_size of section 0, and an index of SHN_XINDEX puts the real
        // index in its sh_link. Section 0 is read before the extent of the table is known, so its
        // own bounds are checked first.
        if (sectionCount_ == 0 || namesIndex_ == SHN_XINDEX) {
            if (!within(shoff_, shentsize_, file_.size())) {
                return fail("the section header table at offset " + str(shoff_) + " " +
                            pastTheEnd());
            }
            const auto first = file_.subspan(shoff_, shentsize_);
            if (sectionCount_ == 0) {
                // When this is 0 as well, the file counts as having no section table.
                sectionCount_ = word(first, layout_->shSize);
            }
            if (namesIndex_ == SHN_XINDEX) {
                namesIndex_ = u32(first, layout_->shLink);
            }
        }
        // Dividing the room that is left avoids the product of count and entry size, which can
        // wrap when a 64-bit count comes from section 0. With 640 bytes left and entries of 64, 10
        // entries pass and 11 fail. The first test keeps the subtraction from wrapping.
        if (shoff_ > file_.size() || (file_.size() - shoff_) / shentsize_ < sectionCount_) {
            return fail("the section header table (offset " + str(shoff_) + ", " +
                        str(sectionCount_) + " entries of " + str(shentsize_) + " bytes) " +
                        pastTheEnd());
        }
        return true;
    }

    std::span<const std::uint8_t> sectionHeader(std::uint64_t index) const {
        // The index must be below sectionCount_; readSectionTableExtent has checked the file for
        // that many entries. The span covers the known fields, even where the entries are larger.
        return file_.subspan(shoff_ + index * shentsize_, layout_->sectionSize);
    }

    // The contents of section `index`, or nothing when they lie outside the
    // file.
    std::optional<std::span<const std::uint8_t>> contentsOf(std::uint64_t index) const {
        const auto header = sectionHeader(index);
        const auto type = u32(header, layout_->shType);
        // An empty span means no contents and is not an error, unlike the nullopt below. Section 0
        // is excluded by its index because its sh_size may hold the section count. The size of an
        // SHT_NOBITS section is memory to reserve and can exceed the file.
        if (index == 0 || type == SHT_NULL || type == SHT_NOBITS) {
            return std::span<const std::uint8_t>();
        }
        const std::uint64_t offset = word(header, layout_->shOffset);
        const std::uint64_t size = word(header, layout_->shSize);
        if (!within(offset, size, file_.size())) {
            return std::nullopt;
        }
        return file_.subspan(offset, size);
    }

    bool readSections() {
        std::span<const std::uint8_t> names;
        if (namesIndex_ != SHN_UNDEF) {
            // Checked before contentsOf, which takes the index as valid.
            if (namesIndex_ >= sectionCount_) {
                return fail("the section name table index " + str(namesIndex_) +
                            " is not below the section count " + str(sectionCount_));
            }
            const auto table = contentsOf(namesIndex_);
            if (!table) {
                return fail("the section name table (section " + str(namesIndex_) + ") " +
                            pastTheEnd());
            }
            names = *table;
        }
        // The count has been checked against the file's size, so a damaged file cannot ask here
        // for more entries than it has room for.
        image_.sections_.reserve(sectionCount_);
        for (std::uint64_t i = 0; i < sectionCount_; ++i) {
            const auto header = sectionHeader(i);
            const auto contents = contentsOf(i);
            if (!contents) {
                return fail("section " + str(i) + ": its " + str(word(header, layout_->shSize)) +
                            " bytes at offset " + str(word(header, layout_->shOffset)) + " " +
                            pastTheEnd());
            }
            std::string_view name;
            // Section 0 keeps an empty name whatever its sh_name says, and so does each section
            // when there is no name table.
            if (i != 0 && namesIndex_ != SHN_UNDEF) {
                const std::uint64_t nameAt = u32(header, layout_->shName);
                const auto found = stringAt(names, nameAt);
                if (!found) {
                    return fail("section " + str(i) + ": its name at offset " + str(nameAt) +
                                " lies outside the section name table of " + str(names.size()) +
                                " bytes");
                }
                name = *found;
            }
            // One element is added per header, so sections_[i] belongs to header i;
            // readDynamicFromSections relies on that to follow sh_link.
            image_.sections_.push_back(
                {name, static_cast<std::uint32_t>(u32(header, layout_->shType)), *contents});
        }
        return true;
    }

    DynamicNames readDynamicEntries(std::span<const std::uint8_t> entries) const {
        DynamicNames names;
        // Rounding down ignores an incomplete entry at the end, which keeps each subspan below
        // within range: 40 bytes of 16-byte entries give 2.
        const std::size_t count = entries.size() / layout_->dynamicSize;
        for (std::size_t i = 0; i < count; ++i) {
            const auto entry = entries.subspan(i * layout_->dynamicSize, layout_->dynamicSize);
            const std::uint64_t tag = word(entry, 0);
            const std::uint64_t value = word(entry, layout_->word);
            // DT_NULL ends the list, so entries after it are ignored. A list without one ends with
            // its bytes.
            if (tag == DT_NULL) {
                break;
            }
            // Values are stored as offsets and not looked up yet, because DT_STRTAB may come after
            // the names that need it.
            switch (tag) {
                case DT_STRTAB:
                    names.stringTableAddress = value;
                    break;
                case DT_STRSZ:
                    names.stringTableSize = value;
                    break;
                case DT_SONAME:
                    names.soname = value;
                    break;
                case DT_NEEDED:
                    names.needed.push_back(value);
                    break;
                case DT_RUNPATH:
                    names.runpath = value;
                    break;
                case DT_RPATH:
                    names.rpath = value;
                    break;
                default:
                    break;
            }
        }
        return names;
    }

    bool resolveNames(const DynamicNames& names, std::span<const std::uint8_t> strings) {
        // The strings must be part of file_, because the image keeps views into them and not
        // copies.
        if (names.soname) {
            image_.soname_ = stringAt(strings, *names.soname);
            if (!image_.soname_) {
                return fail("the DT_SONAME name (string " + str(*names.soname) +
                            ") lies outside the dynamic string table of " + str(strings.size()) +
                            " bytes");
            }
        }
        // An absent tag counts as success and leaves its list as nothing, so callers can tell it
        // from a list that is present but empty.
        const auto resolveList = [&](const std::optional<std::uint64_t>& offset, const char* tag,
                                     std::optional<std::string_view>& list) {
            if (!offset) {
                return true;
            }
            list = stringAt(strings, *offset);
            if (!list) {
                return fail(std::string("the ") + tag + " list (string " + str(*offset) +
                            ") lies outside the dynamic string table of " + str(strings.size()) +
                            " bytes");
            }
            return true;
        };
        if (!resolveList(names.runpath, "DT_RUNPATH", image_.runpath_) ||
            !resolveList(names.rpath, "DT_RPATH", image_.rpath_)) {
            return false;
        }
        image_.needed_.reserve(names.needed.size());
        for (const std::uint64_t offset : names.needed) {
            const auto name = stringAt(strings, offset);
            if (!name) {
                return fail("a DT_NEEDED name (string " + str(offset) +
                            ") lies outside the dynamic string table of " + str(strings.size()) +
                            " bytes");
            }
            image_.needed_.push_back(*name);
        }
        return true;
    }

    bool readDynamicFromSections() {
        for (std::uint64_t i = 0; i < sectionCount_; ++i) {
            // The loop ends at the first SHT_DYNAMIC section, as the branch below returns either
            // way.
            if (image_.sections_[i].type != SHT_DYNAMIC) {
                continue;
            }
            image_.hasDynamic_ = true;
            const std::uint64_t link = u32(sectionHeader(i), layout_->shLink);
            // Must precede the use of sections_[link]. SHN_UNDEF is index 0, which exists in the
            // table but holds no strings.
            if (link == SHN_UNDEF || link >= sectionCount_) {
                return fail("the dynamic section (section " + str(i) + ") names section " +
                            str(link) + " as its string table, which is not a section");
            }
            return resolveNames(readDynamicEntries(image_.sections_[i].contents),
                                image_.sections_[link].contents);
        }
        // A file without a dynamic section, such as a relocatable object, is valid; hasDynamic_
        // stays false.
        return true;
    }

    bool readDynamicFromSegments() {
        // Comes before the entry size check, because a file without program headers may give their
        // size as 0.
        if (phnum_ == 0) {
            return true;
        }
        if (phentsize_ < layout_->segmentSize) {
            return fail("the ELF header's program header entries of " + str(phentsize_) +
                        " bytes are too small for the " + str(layout_->segmentSize) +
                        " bytes of one");
        }
        // phentsize_ is at least segmentSize here, so the divisor is not 0. The division avoids an
        // overflow, as it does for the section table.
        if (phoff_ > file_.size() || (file_.size() - phoff_) / phentsize_ < phnum_) {
            return fail("the program header table (offset " + str(phoff_) + ", " + str(phnum_) +
                        " entries of " + str(phentsize_) + " bytes) " + pastTheEnd());
        }
        std::vector<Load> loads;
        std::optional<Load> dynamic;
        for (std::uint64_t i = 0; i < phnum_; ++i) {
            const auto header = file_.subspan(phoff_ + i * phentsize_, layout_->segmentSize);
            const std::uint64_t type = u32(header, layout_->pType);
            // Keeps each PT_LOAD but only the first PT_DYNAMIC. The loads are collected first and
            // searched later, since either kind may come first in the table.
            if (type != PT_LOAD && (type != PT_DYNAMIC || dynamic)) {
                continue;
            }
            const Load segment{word(header, layout_->pOffset), word(header, layout_->pVaddr),
                               word(header, layout_->pFilesz)};
            if (type == PT_LOAD) {
                loads.push_back(segment);
            } else {
                dynamic = segment;
            }
        }
        if (!dynamic) {
            return true;
        }
        image_.hasDynamic_ = true;
        // A PT_LOAD with a bad range is no error by itself; the search below passes it over.
        if (!within(dynamic->offset, dynamic->fileSize, file_.size())) {
            return fail("the dynamic section (PT_DYNAMIC, " + str(dynamic->fileSize) +
                        " bytes at offset " + str(dynamic->offset) + ") " + pastTheEnd());
        }
        const DynamicNames names =
            readDynamicEntries(file_.subspan(dynamic->offset, dynamic->fileSize));
        if (!names.soname && names.needed.empty()) {
            return true;
        }
        if (!names.stringTableAddress) {
            return fail("the dynamic section names libraries but has no string table (DT_STRTAB)");
        }
        // The string table is given as a load address; find the file bytes
        // that the loader maps there.
        const std::uint64_t address = *names.stringTableAddress;
        const std::uint64_t size = names.stringTableSize;
        for (const Load& load : loads) {
            // A table below the start of the segment cannot lie in it, and the subtraction would
            // wrap.
            if (address < load.address) {
                continue;
            }
            const std::uint64_t delta = address - load.address;
            // The table must lie in the bytes the segment takes from the file, not in memory the
            // loader fills with zeros beyond them. The second test then keeps the translated range
            // inside the file. For a segment at file offset 0x1000 loaded at 0x401000, the address
            // 0x401200 gives delta 0x200 and file offset 0x1200.
            if (within(delta, size, load.fileSize) &&
                within(load.offset, load.fileSize, file_.size())) {
                return resolveNames(names, file_.subspan(load.offset + delta, size));
            }
        }
        return fail("the dynamic string table (DT_STRTAB address " + str(address) + ", DT_STRSZ " +
                    str(size) + " bytes) does not lie in the file's loaded bytes (PT_LOAD)");
    }

    // Borrowed from the caller of parse. The names and contents in image_ point into these bytes.
    std::span<const std::uint8_t> file_;
    // May be null, in which case the reason for a refusal is dropped.
    std::string* error_;
    // Null until readHeader has recognised the class.
    const Layout* layout_ = nullptr;
    bool bigEndian_ = false;
    std::uint64_t phoff_ = 0;
    std::uint64_t phentsize_ = 0;
    std::uint64_t phnum_ = 0;
    std::uint64_t shoff_ = 0;
    std::uint64_t shentsize_ = 0;
    // 64 bits wide because section 0 may supply the count; 0 means there is no section table.
    std::uint64_t sectionCount_ = 0;
    std::uint64_t namesIndex_ = SHN_UNDEF;
    ElfImage image_;
};

std::optional<ElfImage> ElfImage::parse(std::span<const std::uint8_t> file, std::string* error) {
    return Parser(file, error).run();
}

const ElfImage::Section* ElfImage::findSection(std::string_view name) const {
    // Names must match in full. The pointer leads into sections_, so it is valid only while the
    // image keeps that vector. When there are sections, an empty name finds section 0.
    for (const Section& section : sections_) {
        if (section.name == name) {
            return &section;
        }
    }
    return nullptr;
}

}  // namespace base
