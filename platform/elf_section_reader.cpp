/*
 * Finds a section by name in an ELF file and returns its bytes. readElfSection checks the
 * identification bytes, picks a Layout for the 32- or 64-bit class and a Fields decoder for the
 * byte order, then goes from the ELF header to the section headers, the name table and the
 * matching section. File contents are read through ElfFile::read, which refuses ranges outside the
 * size taken at opening. A result starts as Unreadable, so an early return on failure only has to
 * leave its error text, while the other two statuses are set explicitly.
 */
#include "platform/elf_section_reader.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_descriptor.h"
#include "platform/system_text.h"

namespace platform {
namespace {

// Section contents larger than this are refused rather than read into memory.
constexpr std::uint64_t kMaxSectionSize = std::uint64_t{1} << 31;

// Keeps the open descriptor with the size that ranges are checked against. Reads name their offset
// and move no file position, so they can come in any order.
class ElfFile {
public:
    ElfFile(const std::string& path, FileDescriptor fd, std::uint64_t size)
        : path_(path), fd_(std::move(fd)), size_(size) {}

    // Reads `length` bytes at `offset`, refusing ranges outside the file.
    bool read(std::uint64_t offset, void* out, std::size_t length, std::string& error) const {
        // Subtracts because `offset + length` could wrap around. With a size of 100, offset 90 and
        // length 20, the 10 bytes left are fewer than 20 and the range is refused.
        if (offset > size_ || size_ - offset < length) {
            error = "ELF file " + path_ + ": " + std::to_string(length) + " bytes at offset " +
                    std::to_string(offset) + " lie beyond its " + std::to_string(size_) + " bytes";
            return false;
        }
        auto* bytes = static_cast<unsigned char*>(out);
        std::size_t done = 0;
        while (done < length) {
            // pread may return fewer bytes than asked for, so each round continues after the bytes
            // already read.
            const ssize_t got =
                ::pread(fd_.get(), bytes + done, length - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // A result of 0 inside the checked range means the file has shrunk since its size was
            // taken; going on would loop forever.
            if (got <= 0) {
                error = "ELF file " + path_ + ": reading at offset " +
                        std::to_string(offset + done) + " failed: " +
                        (got < 0 ? errnoText(errno) : std::string("unexpected end of file"));
                return false;
            }
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

    const std::string& path() const { return path_; }

private:
    std::string path_;
    FileDescriptor fd_;
    std::uint64_t size_;
};

// Builds integers from single bytes, so neither the host's byte order nor the alignment of a field
// matters.
class Fields {
public:
    explicit Fields(bool bigEndian) : bigEndian_(bigEndian) {}

    std::uint64_t get(const unsigned char* at, std::size_t width) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            // Takes the most significant byte first. For the little-endian bytes 34 12 the index
            // runs 1, 0 and the value grows from 0x12 to 0x1234.
            const std::size_t index = bigEndian_ ? i : width - 1 - i;
            value = (value << 8) | at[index];
        }
        return value;
    }

private:
    bool bigEndian_;
};

struct Layout {
    // Offsets and widths of the fields read, for one ELF class.
    std::size_t shoff, shoffWidth, shentsize, shnum, shstrndx;
    // The sec* offsets count from the start of a section header, those above from the start of the
    // file. `addrWidth` is the width of a section's offset and size fields.
    std::size_t secName, secOffset, secSize, secLink, addrWidth, minEntrySize;
};

// Values follow the order of the members: here the section table's offset is 8 bytes at 0x28, and
// a section's size is at 0x20 of its header.
constexpr Layout kLayout64 = {0x28, 8, 0x3A, 0x3C, 0x3E, 0x00, 0x18, 0x20, 0x28, 8, 64};
constexpr Layout kLayout32 = {0x20, 4, 0x2E, 0x30, 0x32, 0x00, 0x10, 0x14, 0x18, 4, 40};

}  // namespace

ElfSectionResult readElfSection(const std::string& path, std::string_view name) {
    ElfSectionResult result;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        result.error = "ELF file " + path + ": cannot open: " + errnoText(errno);
        return result;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        result.error = "ELF file " + path + ": cannot query its size: " + errnoText(errno);
        return result;
    }
    const ElfFile file(path, std::move(fd), static_cast<std::uint64_t>(info.st_size));

    unsigned char header[64] = {};
    // Only these first bytes are laid out alike in both classes; they tell how long the whole
    // header is and how to read it.
    if (!file.read(0, header, EI_NIDENT, result.error)) {
        return result;
    }
    if (std::memcmp(header, ELFMAG, SELFMAG) != 0) {
        result.error = "ELF file " + path + ": no ELF magic at its start";
        return result;
    }
    const bool is64 = header[EI_CLASS] == ELFCLASS64;
    if (!is64 && header[EI_CLASS] != ELFCLASS32) {
        result.error = "ELF file " + path + ": unknown class " + std::to_string(header[EI_CLASS]);
        return result;
    }
    const Layout& layout = is64 ? kLayout64 : kLayout32;
    const Fields fields(header[EI_DATA] == ELFDATA2MSB);
    // Read again from offset 0, since the layout's offsets count from there. A 32-bit header has
    // 52 bytes, a 64-bit one 64.
    if (!file.read(0, header, is64 ? 64 : 52, result.error)) {
        return result;
    }
    const std::uint64_t shoff = fields.get(header + layout.shoff, layout.shoffWidth);
    const std::uint64_t shentsize = fields.get(header + layout.shentsize, 2);
    std::uint64_t shnum = fields.get(header + layout.shnum, 2);
    std::uint64_t shstrndx = fields.get(header + layout.shstrndx, 2);
    // Offset 0 means that the file has no section header table, which is a normal answer and not
    // an error.
    if (shoff == 0) {
        result.status = ElfSectionStatus::NoSuchSection;
        return result;
    }
    // The file states the distance between headers, and it may exceed the known fields. A smaller
    // one would let the field reads below run past `entry`.
    if (shentsize < layout.minEntrySize) {
        result.error = "ELF file " + path + ": section header size " + std::to_string(shentsize) +
                       " is too small";
        return result;
    }
    std::vector<unsigned char> entry(shentsize);
    // Overwrites `entry` each time, so values needed later must be taken out before the next call.
    auto readEntry = [&](std::uint64_t index) {
        return file.read(shoff + index * shentsize, entry.data(), entry.size(), result.error);
    };
    // Large files keep the real count and string-table index in section 0.
    if (shnum == 0 || shstrndx == SHN_XINDEX) {
        if (!readEntry(0)) {
            return result;
        }
        if (shnum == 0) {
            shnum = fields.get(entry.data() + layout.secSize, layout.addrWidth);
        }
        if (shstrndx == SHN_XINDEX) {
            shstrndx = fields.get(entry.data() + layout.secLink, 4);
        }
    }
    // Bounds the search loop and makes sure the name table's header exists. A count that is still
    // 0 fails here too, because no index is below it.
    if (shnum > 0xFFFFFF || shstrndx >= shnum) {
        result.error = "ELF file " + path + ": section count " + std::to_string(shnum) +
                       " or name-table index " + std::to_string(shstrndx) + " is not valid";
        return result;
    }
    if (!readEntry(shstrndx)) {
        return result;
    }
    const std::uint64_t namesOffset = fields.get(entry.data() + layout.secOffset, layout.addrWidth);
    const std::uint64_t namesSize = fields.get(entry.data() + layout.secSize, layout.addrWidth);
    // Tested before the vector is allocated; whether the range lies in the file is left to read().
    if (namesSize > kMaxSectionSize) {
        result.error = "ELF file " + path + ": section name table of " + std::to_string(namesSize) +
                       " bytes is too large";
        return result;
    }
    std::vector<char> names(namesSize);
    if (!file.read(namesOffset, names.data(), names.size(), result.error)) {
        return result;
    }
    // Section 0 is reserved and never a named section, so the search starts at 1.
    for (std::uint64_t index = 1; index < shnum; ++index) {
        if (!readEntry(index)) {
            return result;
        }
        const std::uint64_t nameAt = fields.get(entry.data() + layout.secName, 4);
        // A name offset outside the table rules out this section only, and the search goes on.
        if (nameAt >= names.size()) {
            continue;
        }
        const char* sectionName = names.data() + nameAt;
        const std::size_t room = names.size() - nameAt;
        const std::size_t length = strnlen(sectionName, room);
        // A length equal to `room` means that no terminator came before the table's end: in a
        // table of 10 bytes, a name at 7 has room 3, and a length of 3 is rejected.
        if (length == room || std::string_view(sectionName, length) != name) {
            continue;
        }
        // The first section with the name wins; later ones are not looked at.
        const std::uint64_t offset = fields.get(entry.data() + layout.secOffset, layout.addrWidth);
        const std::uint64_t size = fields.get(entry.data() + layout.secSize, layout.addrWidth);
        if (size > kMaxSectionSize) {
            result.error = "ELF file " + path + ": section " + std::string(name) + " of " +
                           std::to_string(size) + " bytes is too large";
            return result;
        }
        // The type field is at offset 4 in both classes. The size of such a section describes
        // memory, so `contents` stays empty.
        if (fields.get(entry.data() + 4, 4) == SHT_NOBITS) {
            result.status = ElfSectionStatus::Found;  // occupies no bytes of the file
            return result;
        }
        result.contents.resize(size);
        if (!file.read(offset, result.contents.data(), result.contents.size(), result.error)) {
            // Drops the buffer, which may be partly filled; the status is still Unreadable.
            result.contents.clear();
            return result;
        }
        result.status = ElfSectionStatus::Found;
        return result;
    }
    // Reached only after every header was read without a match, so callers can tell an absent
    // section from a failed read.
    result.status = ElfSectionStatus::NoSuchSection;
    return result;
}

}  // namespace platform
