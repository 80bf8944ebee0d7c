#pragma once

// A resource block: the resources of one executable, laid out as a compiled
// resource file (.res) lays them out. The launcher's executables carry one such
// block in their ".rsrc" ELF section; the resource functions of win32.h read it
// and the payload tool writes it.
//
// Layout, all integers little-endian:
//   the conventional empty first entry (32 bytes: data size 0, header size 32,
//   type 0, name 0), then one entry per resource:
//     DWORD data size, DWORD header size,
//     type and name, each either 0xFFFF followed by a 16-bit ordinal or a
//       NUL-terminated UTF-16 string, the header padded to a DWORD boundary,
//     DWORD data version, WORD memory flags, WORD language, DWORD version,
//     DWORD characteristics,
//   then the data, padded with zeros to a DWORD boundary.
// Only ordinal types and names are written; named ones are skipped by the reader.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

inline constexpr std::uint16_t kResourceTypeString = 6;   // RT_STRING
inline constexpr std::uint16_t kResourceTypeRcData = 10;  // RT_RCDATA

// One resource as the writer takes it.
struct ResourceEntry {
    std::uint16_t type = 0;
    std::uint16_t name = 0;
    std::uint16_t language = 0;
    std::vector<std::uint8_t> data;
};

// One resource as the reader finds it; `data` points into the parsed block.
struct ResourceView {
    std::uint16_t type = 0;
    std::uint16_t name = 0;
    std::uint16_t language = 0;
    std::span<const std::uint8_t> data;
};

// Serialises the entries in the order given.
std::vector<std::uint8_t> buildResourceBlock(const std::vector<ResourceEntry>& entries);

// Parses a block, staying within its bounds whatever its sizes say. On failure
// returns nothing and, when `error` is given, says what is wrong and where.
std::optional<std::vector<ResourceView>> parseResourceBlock(std::span<const std::uint8_t> block,
                                                            std::string* error = nullptr);

// Encodes one string-table block: sixteen strings, each a 16-bit length in
// UTF-16 units followed by the units, without terminators. The strings are
// given in UTF-8. Block b holds the strings numbered 16 * (b - 1) to 16 * b - 1.
std::vector<std::uint8_t> encodeStringTableBlock(const std::vector<std::string>& sixteenUtf8);

// String `index` (0 to 15) of a string-table block, in UTF-16; nothing when the
// block ends before that string does or `index` is above 15. Reads only within
// the block.
std::optional<std::u16string> stringOfTableBlock(std::span<const std::uint8_t> block,
                                                 unsigned index);

// Installs a resource block for the running process in place of the one read
// from the executable's ".rsrc" section, so that tests can give the resource
// functions any block without building an executable. An empty optional goes
// back to reading the executable.
void setProcessResourceBlockForTesting(std::optional<std::vector<std::uint8_t>> block);

}  // namespace platform
