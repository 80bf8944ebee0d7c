/*
 * Parses a PE image held in memory, working from file offsets and never loading it. ImageParser
 * follows the headers to the section table, then to the resource directory, and walks its three
 * levels down to the data, which it copies out. Addresses inside the image are turned into file
 * offsets through the sections, so these must be collected before anything is looked up. Reader
 * does the raw reads but leaves range checks to its callers. The first malformed structure ends
 * the parse with a message, and resources gathered until then are dropped.
 */
#include "windows/tests/pe_resources.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace windows {

namespace {

constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::uint16_t kOptionalHeader32 = 0x10B;
constexpr std::uint16_t kOptionalHeader64 = 0x20B;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000u;
// Has the same value as the subdirectory flag but belongs to the other field of an entry: this one
// marks the id, the other marks the target.
constexpr std::uint32_t kStringNameFlag = 0x80000000u;
// Type, name, language: deeper trees are not resource directories.
constexpr int kLevels = 3;

// A view of bytes it does not own, which must outlive it. u16 and u32 do not check the range, so
// has() must have covered the bytes first.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool has(std::uint64_t offset, std::uint64_t length) const {
        // Compares with the space left instead of adding, since a sum could wrap. With 100 bytes,
        // offset 90 and length 20, the test is 20 <= 10 and fails.
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    std::uint32_t u16(std::uint64_t offset) const {
        // PE fields are little-endian: the bytes 4D 5A read as 0x5A4D.
        return static_cast<std::uint32_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
    }
    std::uint32_t u32(std::uint64_t offset) const { return u16(offset) | (u16(offset + 2) << 16); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    std::span<const std::uint8_t> bytes_;
};

// Where one section lies in memory and in the file. The field order matters, as parse() fills it
// by position.
struct Section {
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t rawSize = 0;
};

class ImageParser {
public:
    ImageParser(std::span<const std::uint8_t> file, std::string* error)
        : file_(file), error_(error) {}

    std::optional<std::vector<PeResource>> parse() {
        // The 64 bytes cover the field at 0x3C, read next, which holds the offset of the PE
        // signature.
        if (!file_.has(0, 64) || file_.u16(0) != 0x5A4D) {
            return fail("no MZ header");
        }
        const std::uint32_t pe = file_.u32(0x3C);
        // 24 bytes are the 4-byte signature and the 20-byte file header; the optional header
        // starts right after them.
        if (!file_.has(pe, 24) || file_.u32(pe) != kPeSignature) {
            return fail("no PE signature at " + std::to_string(pe));
        }
        const std::uint32_t sectionCount = file_.u16(pe + 6);
        const std::uint32_t optionalSize = file_.u16(pe + 20);
        const std::uint64_t optional = pe + 24;
        if (!file_.has(optional, optionalSize) || optionalSize < 2) {
            return fail("optional header cut short");
        }
        const std::uint32_t magic = file_.u16(optional);
        std::uint64_t directories = 0;
        // The data directories start 16 bytes later in the 64-bit header because some of its
        // fields are wider.
        if (magic == kOptionalHeader32) {
            directories = optional + 96;
        } else if (magic == kOptionalHeader64) {
            directories = optional + 112;
        } else {
            return fail("unknown optional header magic " + std::to_string(magic));
        }
        const std::uint64_t resourceEntry = directories + 8 * kResourceDirectoryIndex;
        // Entries are 8 bytes, so the resource entry lies 16 bytes into the directories. A 32-bit
        // header must be at least 96 + 16 + 8 = 120 bytes long to hold it; a shorter one means an
        // image without resources, not an error.
        if (resourceEntry + 8 > optional + optionalSize) {
            return std::vector<PeResource>{};  // no resource directory entry at all
        }
        const std::uint32_t resourceRva = file_.u32(resourceEntry);
        const std::uint64_t sectionTable = optional + optionalSize;
        if (!file_.has(sectionTable, 40ull * sectionCount)) {
            return fail("section table cut short");
        }
        for (std::uint32_t i = 0; i < sectionCount; ++i) {
            const std::uint64_t at = sectionTable + 40ull * i;
            // The header stores size before address, at 8 and 12 and again at 16 and 20, so the
            // reads are swapped to match Section.
            sections_.push_back(
                {file_.u32(at + 12), file_.u32(at + 8), file_.u32(at + 20), file_.u32(at + 16)});
        }
        if (resourceRva == 0) {
            return std::vector<PeResource>{};
        }
        const std::optional<std::uint64_t> root = offsetOf(resourceRva, 16);
        if (!root) {
            return fail("resource directory at RVA " + std::to_string(resourceRva) +
                        " is outside the file");
        }
        root_ = *root;
        std::vector<PeResource> resources;
        if (!walk(0, 0, PeResource{}, resources)) {
            return std::nullopt;
        }
        return resources;
    }

private:
    // Returning nullopt lets parse() report and leave in one statement; walk() uses only the
    // message and returns false itself.
    std::nullopt_t fail(const std::string& what) {
        if (error_ != nullptr) {
            *error_ = what;
        }
        return std::nullopt;
    }

    // The file offset of `length` bytes at `rva`, when a section holds them.
    std::optional<std::uint64_t> offsetOf(std::uint32_t rva, std::uint32_t length) const {
        for (const Section& section : sections_) {
            // Only bytes that are both mapped and stored count: beyond the raw size memory is
            // zero-filled, and beyond the virtual size the file holds padding. A virtual size of 0
            // falls back to the raw size.
            const std::uint32_t size = std::min(
                section.virtualSize == 0 ? section.rawSize : section.virtualSize, section.rawSize);
            // For a section at 0x4000 with size 0x200 and raw offset 0x1000, address 0x4010
            // becomes offset 0x1010 and at most 0x1F0 bytes may follow.
            if (rva >= section.virtualAddress && rva - section.virtualAddress <= size &&
                length <= size - (rva - section.virtualAddress)) {
                const std::uint64_t offset =
                    std::uint64_t{section.rawOffset} + (rva - section.virtualAddress);
                if (file_.has(offset, length)) {
                    return offset;
                }
            }
        }
        return std::nullopt;
    }

    // Walks the directory at `offset` (from the root) on `level`; `path`
    // holds the type and name chosen above.
    bool walk(std::uint32_t offset, int level, PeResource path, std::vector<PeResource>& out) {
        const std::uint64_t at = root_ + offset;
        if (!file_.has(at, 16)) {
            fail("resource directory at " + std::to_string(offset) + " cut short");
            return false;
        }
        // String-named and numbered entries are counted separately but stored in one run. Two
        // 16-bit counts cannot overflow the 32-bit sum.
        const std::uint32_t count = file_.u16(at + 12) + file_.u16(at + 14);
        if (!file_.has(at + 16, 8ull * count)) {
            fail("resource directory entries at " + std::to_string(offset) + " cut short");
            return false;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t entry = at + 16 + 8ull * i;
            const std::uint32_t id = file_.u32(entry);
            const std::uint32_t target = file_.u32(entry + 4);
            // Skipped before the target is looked at, so nothing below a string-named entry is
            // read or checked.
            if ((id & kStringNameFlag) != 0 || id > 0xFFFF) {
                continue;
            }
            PeResource here = path;
            (level == 0   ? here.type
             : level == 1 ? here.name
                          : here.language) = static_cast<std::uint16_t>(id);
            const bool subdirectory = (target & kSubdirectoryFlag) != 0;
            // Levels 0 and 1 must lead to directories and level 2 to data. This is also what
            // bounds the recursion.
            if (subdirectory != (level < kLevels - 1)) {
                fail("resource entry " + std::to_string(id) + " on level " + std::to_string(level) +
                     " has the wrong kind");
                return false;
            }
            if (subdirectory) {
                // A directory below the root lies after it; a loop cannot go on forever
                // because the depth is bounded.
                if (!walk(target & ~kSubdirectoryFlag, level + 1, here, out)) {
                    return false;
                }
                continue;
            }
            // The data entry is found relative to the resource root, but the address inside it is
            // relative to the image and has to go through offsetOf().
            const std::uint64_t data = root_ + target;
            if (!file_.has(data, 16)) {
                fail("resource data entry at " + std::to_string(target) + " cut short");
                return false;
            }
            const std::uint32_t rva = file_.u32(data);
            const std::uint32_t size = file_.u32(data + 4);
            const std::optional<std::uint64_t> bytes = offsetOf(rva, size);
            if (!bytes) {
                fail("resource " + std::to_string(here.type) + "/" + std::to_string(here.name) +
                     " data outside the file");
                return false;
            }
            const auto begin = file_.bytes().begin() + static_cast<std::ptrdiff_t>(*bytes);
            here.data.assign(begin, begin + size);
            out.push_back(std::move(here));
        }
        return true;
    }

    Reader file_;
    std::string* error_;
    std::vector<Section> sections_;
    std::uint64_t root_ = 0;
};

}  // namespace

std::optional<std::vector<PeResource>> readPeResources(std::span<const std::uint8_t> file,
                                                       std::string* error) {
    return ImageParser(file, error).parse();
}

// Needs no section table, only fixed header offsets. The 80 bytes end just after the stack commit
// size at 76. A 64-bit image is refused because its stack sizes are 8 bytes wide.
std::optional<PeImageFacts> readPeImageFacts(std::span<const std::uint8_t> file) {
    const Reader reader(file);
    if (!reader.has(0, 64) || reader.u16(0) != 0x5A4D) {
        return std::nullopt;
    }
    const std::uint32_t pe = reader.u32(0x3C);
    // The 32-bit optional header's fields up to the stack commit size.
    if (!reader.has(pe, 24 + 80) || reader.u32(pe) != kPeSignature ||
        reader.u16(pe + 24) != kOptionalHeader32) {
        return std::nullopt;
    }
    const std::uint64_t optional = pe + 24;
    return PeImageFacts{static_cast<std::uint16_t>(reader.u16(pe + 4)),
                        static_cast<std::uint16_t>(reader.u16(optional + 68)),
                        reader.u32(optional + 72), reader.u32(optional + 76)};
}

std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    }
    // Stream buffer iterators take the bytes as they are; formatted ones would skip whitespace.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace windows
