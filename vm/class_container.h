#pragma once

// The class container: the block of bytes, stored as one resource of a
// deliverable, that holds the application's class modules by name.
//
// Layout, integers 32-bit little-endian unsigned, offsets from the first byte:
//   header (16 bytes): magic "DNRC", entry count, 1, 0;
//   entry table at 16: per entry name offset, data size, data offset;
//   names back to back in entry order, each followed by one NUL;
//   data back to back in entry order, right after the last name's NUL.
// Entries are unsorted; a class is found by comparing names (case-sensitive).
//
// The writer is used by the payload tool, the reader by the execution
// component. The reader never reads outside the block it is given, whatever
// its offsets, sizes and counts say: it refuses a block whose entry table does
// not fit, an entry whose name has no NUL inside the block or is empty, data
// outside the block or inside the header and table, two entries with the same
// name, and names or data of entries that overlap one another. Any order of
// names and data that keeps to these rules is accepted. Validation takes time
// in proportion to the block's size plus n log n for n entries, however the
// names are laid out.
//
// Library target: vm_class_container (no toolkit, no platform dependency).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct ClassFile {
    std::string name;
    std::vector<std::uint8_t> data;
};

// Builds a container from the files in the order given. Throws
// std::invalid_argument for an empty name or one holding a NUL byte, and
// std::length_error when the container would not fit its 32-bit offsets.
std::vector<std::uint8_t> buildClassContainer(const std::vector<ClassFile>& files);

// A validated view over a container's bytes; it does not own them.
class ClassContainer {
public:
    struct Entry {
        std::string_view name;
        std::span<const std::uint8_t> data;
    };

    // Validates the whole block. On failure returns nothing and, when `error`
    // is given, says what is wrong (which entry, which field, which bound).
    static std::optional<ClassContainer> parse(std::span<const std::uint8_t> block,
                                               std::string* error = nullptr);

    const std::vector<Entry>& entries() const { return entries_; }

    // The entry whose name equals `name`, or null.
    const Entry* find(std::string_view name) const;

private:
    std::vector<Entry> entries_;
};

}  // namespace vm
