#include "vm/class_container.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace vm {
namespace {

constexpr std::uint8_t kMagic[4] = {'D', 'N', 'R', 'C'};
constexpr std::uint64_t kHeaderSize = 16;
constexpr std::uint64_t kEntrySize = 12;

void putWord(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
    out[at + 2] = static_cast<std::uint8_t>(value >> 16);
    out[at + 3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t getWord(std::span<const std::uint8_t> block, std::uint64_t at) {
    return static_cast<std::uint32_t>(block[at]) | static_cast<std::uint32_t>(block[at + 1]) << 8 |
           static_cast<std::uint32_t>(block[at + 2]) << 16 |
           static_cast<std::uint32_t>(block[at + 3]) << 24;
}

std::uint32_t checkedWord(std::uint64_t value, const char* what) {
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error(std::string("class container: ") + what +
                                " does not fit the container's 32-bit fields");
    }
    return static_cast<std::uint32_t>(value);
}

// A byte range of the block that one entry claims; no two may overlap.
struct Region {
    std::uint64_t begin;
    std::uint64_t end;
    std::size_t entry;
    const char* what;
};

bool fail(std::string* error, std::string reason) {
    if (error != nullptr) {
        *error = "class container: " + std::move(reason);
    }
    return false;
}

std::string entryLabel(std::size_t index, std::size_t count) {
    return "entry " + std::to_string(index + 1) + " of " + std::to_string(count);
}

// Polynomial hashing modulo the Mersenne prime 2^61 - 1: a name's hash is
// sum(byte[k] * kBase^k), so that the hash of a name can be built from the
// hash of the name that starts where it ends.
constexpr std::uint64_t kHashModulus = (std::uint64_t{1} << 61) - 1;
constexpr std::uint64_t kHashBase = 0x1F3D5B79A2C4E68BULL % kHashModulus;

std::uint64_t hashMultiply(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    const std::uint64_t sum = static_cast<std::uint64_t>(product & kHashModulus) +
                              static_cast<std::uint64_t>(product >> 61);
    return sum >= kHashModulus ? sum - kHashModulus : sum;
}

std::uint64_t hashAdd(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    return sum >= kHashModulus ? sum - kHashModulus : sum;
}

// The NUL and the hash of the name at each distinct name offset of a
// container, found in one pass over the block.
//
// The names of a malformed container may start inside one another: entries
// naming the suffixes of one long run of bytes. Searching each name's NUL
// from its start, and hashing each name on its own, would then cost the
// square of the run's length. Here the offsets are sorted, each byte of the
// block is read at most twice, and a name that runs into the next offset
// takes its NUL and, through the hash's form, its hash from the name there.
class NameIndex {
public:
    struct Name {
        std::uint64_t offset;
        std::uint64_t nul;
        std::uint64_t hash;
    };

    // `offsets` all lie inside `block`, in any order, repeats allowed.
    NameIndex(std::span<const std::uint8_t> block, std::vector<std::uint64_t> offsets) {
        std::sort(offsets.begin(), offsets.end());
        offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
        names_.resize(offsets.size());
        for (std::size_t j = offsets.size(); j-- > 0;) {
            const std::uint64_t begin = offsets[j];
            const std::uint64_t end = j + 1 < offsets.size() ? offsets[j + 1] : block.size();
            const auto* first = block.data() + begin;
            const auto* nul = static_cast<const std::uint8_t*>(
                std::memchr(first, 0, static_cast<std::size_t>(end - begin)));
            Name& name = names_[j];
            name.offset = begin;
            if (nul != nullptr) {
                name.nul = static_cast<std::uint64_t>(nul - block.data());
                name.hash = hashRange(first, nul, 0);
            } else if (j + 1 < names_.size() && names_[j + 1].nul != kNoNul) {
                // No NUL before the next offset: this name runs through the
                // next one and ends where it ends.
                const Name& next = names_[j + 1];
                name.nul = next.nul;
                name.hash = hashRange(first, block.data() + end, next.hash);
            } else {
                name.nul = kNoNul;
            }
        }
    }

    // The name at `offset`, one of the offsets given, or null when it has no
    // NUL before the end of the block.
    const Name* find(std::uint64_t offset) const {
        const auto it = std::lower_bound(
            names_.begin(), names_.end(), offset,
            [](const Name& name, std::uint64_t value) { return name.offset < value; });
        return it == names_.end() || it->offset != offset || it->nul == kNoNul ? nullptr : &*it;
    }

private:
    static constexpr std::uint64_t kNoNul = std::numeric_limits<std::uint64_t>::max();

    // The hash of the bytes [first, last) followed by a name whose hash is
    // `tail` (0 for none).
    static std::uint64_t hashRange(const std::uint8_t* first, const std::uint8_t* last,
                                   std::uint64_t tail) {
        std::uint64_t hash = tail;
        for (const std::uint8_t* at = last; at != first;) {
            --at;
            hash = hashAdd(*at, hashMultiply(hash, kHashBase));
        }
        return hash;
    }

    std::vector<Name> names_;
};

// The names of the entries accepted so far, for the search for a name used
// twice: open addressing by the names' precomputed hashes, with linear probing
// in a table of at least twice as many slots as names. A slot keeps 32 bits of
// the hash and the entry's position, 8 bytes, so that the table stays small.
class NameSet {
public:
    NameSet(const std::vector<ClassContainer::Entry>& entries, std::size_t capacity)
        : entries_(entries) {
        std::size_t slots = 16;
        while (slots < 2 * capacity) {
            slots *= 2;
        }
        slots_.resize(slots);
    }

    // Adds entries[index], whose name has the hash `hash`. False, leaving the
    // set as it was, when an equal name is in it already.
    bool insert(std::size_t index, std::uint64_t hash) {
        const std::size_t mask = slots_.size() - 1;
        const auto tag = static_cast<std::uint32_t>(hash >> 29);
        for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.entryPlusOne == 0) {
                slot = {tag, static_cast<std::uint32_t>(index + 1)};
                return true;
            }
            if (slot.tag == tag && entries_[slot.entryPlusOne - 1].name == entries_[index].name) {
                return false;
            }
        }
    }

private:
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t entryPlusOne = 0;  // 0: free
    };
    const std::vector<ClassContainer::Entry>& entries_;
    std::vector<Slot> slots_;
};
}  // namespace

std::vector<std::uint8_t> buildClassContainer(const std::vector<ClassFile>& files) {
    std::uint64_t namesStart = kHeaderSize + kEntrySize * files.size();
    std::uint64_t total = namesStart;
    for (const ClassFile& file : files) {
        if (file.name.empty()) {
            throw std::invalid_argument("class container: a class file has an empty name");
        }
        if (file.name.find('\0') != std::string::npos) {
            throw std::invalid_argument("class container: the name of class file '" +
                                        std::string(file.name.c_str()) + "' contains a NUL byte");
        }
        total += file.name.size() + 1 + file.data.size();
    }
    checkedWord(total, "the total size");

    std::vector<std::uint8_t> out(total, 0);
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    putWord(out, 4, static_cast<std::uint32_t>(files.size()));
    putWord(out, 8, 1);
    putWord(out, 12, 0);

    std::size_t at = namesStart;
    for (std::size_t i = 0; i < files.size(); ++i) {
        putWord(out, kHeaderSize + kEntrySize * i, static_cast<std::uint32_t>(at));
        std::memcpy(out.data() + at, files[i].name.data(), files[i].name.size());
        at += files[i].name.size() + 1;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::size_t entry = kHeaderSize + kEntrySize * i;
        putWord(out, entry + 4, static_cast<std::uint32_t>(files[i].data.size()));
        putWord(out, entry + 8, static_cast<std::uint32_t>(at));
        if (!files[i].data.empty()) {
            std::memcpy(out.data() + at, files[i].data.data(), files[i].data.size());
        }
        at += files[i].data.size();
    }
    return out;
}

std::optional<ClassContainer> ClassContainer::parse(std::span<const std::uint8_t> block,
                                                    std::string* error) {
    const std::uint64_t size = block.size();
    if (size < kHeaderSize) {
        fail(error, "the block is " + std::to_string(size) +
                        " bytes long, shorter than the 16-byte header");
        return std::nullopt;
    }
    if (std::memcmp(block.data(), kMagic, sizeof kMagic) != 0) {
        fail(error, "the block does not begin with the magic \"DNRC\"");
        return std::nullopt;
    }
    const std::uint64_t count = getWord(block, 4);
    // The table must fit the block before anything is allocated for it, so that
    // a huge count costs nothing.
    const std::uint64_t tableEnd = kHeaderSize + kEntrySize * count;
    if (tableEnd > size) {
        fail(error, "the entry count " + std::to_string(count) + " needs a table ending at " +
                        std::to_string(tableEnd) + ", past the end of the container (" +
                        std::to_string(size) + " bytes)");
        return std::nullopt;
    }

    std::vector<std::uint64_t> nameOffsets;
    nameOffsets.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t nameOffset = getWord(block, kHeaderSize + kEntrySize * i);
        if (nameOffset >= tableEnd && nameOffset < size) {
            nameOffsets.push_back(nameOffset);
        }
    }
    const NameIndex nameIndex(block, std::move(nameOffsets));

    ClassContainer container;
    container.entries_.reserve(count);
    std::vector<Region> regions;
    regions.reserve(2 * count);
    NameSet names(container.entries_, count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t entry = kHeaderSize + kEntrySize * i;
        const std::uint64_t nameOffset = getWord(block, entry);
        const std::uint64_t dataSize = getWord(block, entry + 4);
        const std::uint64_t dataOffset = getWord(block, entry + 8);
        const auto label = [i, count] { return entryLabel(i, count); };

        if (nameOffset < tableEnd || nameOffset >= size) {
            fail(error, label() + ": its name offset " + std::to_string(nameOffset) +
                            " lies outside the names and data (" + std::to_string(tableEnd) +
                            " to " + std::to_string(size) + ")");
            return std::nullopt;
        }
        const NameIndex::Name* found = nameIndex.find(nameOffset);
        if (found == nullptr) {
            fail(error, label() + ": its name at " + std::to_string(nameOffset) +
                            " has no NUL before the end of the container");
            return std::nullopt;
        }
        const std::string_view name(reinterpret_cast<const char*>(block.data() + nameOffset),
                                    static_cast<std::size_t>(found->nul - nameOffset));
        if (name.empty()) {
            fail(error, label() + ": its name at " + std::to_string(nameOffset) + " is empty");
            return std::nullopt;
        }
        // 64-bit sums: two 32-bit fields cannot overflow them.
        const std::uint64_t dataEnd = dataOffset + dataSize;
        if (dataOffset < tableEnd || dataEnd > size) {
            fail(error, label() + " ('" + std::string(name) + "'): its data (offset " +
                            std::to_string(dataOffset) + ", size " + std::to_string(dataSize) +
                            ") lies outside the names and data (" + std::to_string(tableEnd) +
                            " to " + std::to_string(size) + ")");
            return std::nullopt;
        }
        container.entries_.push_back({name, block.subspan(static_cast<std::size_t>(dataOffset),
                                                          static_cast<std::size_t>(dataSize))});
        if (!names.insert(i, found->hash)) {
            fail(error, label() + ": the name '" + std::string(name) + "' is used twice");
            return std::nullopt;
        }
        regions.push_back({nameOffset, nameOffset + name.size() + 1, i, "name"});
        if (dataSize > 0) {
            regions.push_back({dataOffset, dataEnd, i, "data"});
        }
    }

    std::sort(regions.begin(), regions.end(),
              [](const Region& a, const Region& b) { return a.begin < b.begin; });
    // Sorted by their first byte, two regions overlap only if some region
    // overlaps the one before it.
    for (std::size_t i = 1; i < regions.size(); ++i) {
        const Region& previous = regions[i - 1];
        const Region& current = regions[i];
        if (current.begin < previous.end) {
            fail(error,
                 "the " + std::string(current.what) + " of " + entryLabel(current.entry, count) +
                     " (from " + std::to_string(current.begin) + ") overlaps the " + previous.what +
                     " of " + entryLabel(previous.entry, count) + " (" +
                     std::to_string(previous.begin) + " to " + std::to_string(previous.end) + ")");
            return std::nullopt;
        }
    }
    return container;
}

const ClassContainer::Entry* ClassContainer::find(std::string_view name) const {
    for (const Entry& entry : entries_) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace vm
