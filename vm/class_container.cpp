#include "vm/class_container.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <unordered_set>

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

    ClassContainer container;
    container.entries_.reserve(count);
    std::vector<Region> regions;
    regions.reserve(2 * count);
    std::unordered_set<std::string_view> names;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t entry = kHeaderSize + kEntrySize * i;
        const std::uint64_t nameOffset = getWord(block, entry);
        const std::uint64_t dataSize = getWord(block, entry + 4);
        const std::uint64_t dataOffset = getWord(block, entry + 8);
        const std::string label = entryLabel(i, count);

        if (nameOffset < tableEnd || nameOffset >= size) {
            fail(error, label + ": its name offset " + std::to_string(nameOffset) +
                            " lies outside the names and data (" + std::to_string(tableEnd) +
                            " to " + std::to_string(size) + ")");
            return std::nullopt;
        }
        const auto* nameBegin = block.data() + nameOffset;
        const auto* nul = static_cast<const std::uint8_t*>(
            std::memchr(nameBegin, 0, static_cast<std::size_t>(size - nameOffset)));
        if (nul == nullptr) {
            fail(error, label + ": its name at " + std::to_string(nameOffset) +
                            " has no NUL before the end of the container");
            return std::nullopt;
        }
        const std::string_view name(reinterpret_cast<const char*>(nameBegin),
                                    static_cast<std::size_t>(nul - nameBegin));
        if (name.empty()) {
            fail(error, label + ": its name at " + std::to_string(nameOffset) + " is empty");
            return std::nullopt;
        }
        // 64-bit sums: two 32-bit fields cannot overflow them.
        const std::uint64_t dataEnd = dataOffset + dataSize;
        if (dataOffset < tableEnd || dataEnd > size) {
            fail(error, label + " ('" + std::string(name) + "'): its data (offset " +
                            std::to_string(dataOffset) + ", size " + std::to_string(dataSize) +
                            ") lies outside the names and data (" + std::to_string(tableEnd) +
                            " to " + std::to_string(size) + ")");
            return std::nullopt;
        }
        if (!names.insert(name).second) {
            fail(error, label + ": the name '" + std::string(name) + "' is used twice");
            return std::nullopt;
        }
        regions.push_back({nameOffset, nameOffset + name.size() + 1, i, "name"});
        if (dataSize > 0) {
            regions.push_back({dataOffset, dataEnd, i, "data"});
        }
        container.entries_.push_back({name, block.subspan(static_cast<std::size_t>(dataOffset),
                                                          static_cast<std::size_t>(dataSize))});
    }

    std::sort(regions.begin(), regions.end(),
              [](const Region& a, const Region& b) { return a.begin < b.begin; });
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
