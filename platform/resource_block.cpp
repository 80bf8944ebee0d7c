/*
 * Turns resource entries and string tables into little-endian bytes and back. Both writers append
 * to one growing vector, and padding is counted from its start, so a block has to begin at offset
 * 0 of its own buffer. Both readers work through a bounds-checking reader that answers false when
 * bytes run out, which they turn into an empty optional. The parser copies no resource data: its
 * views point into the caller's bytes, which must outlive them. The data of a parsed string
 * resource can be passed on to the string-table reader as it is.
 */
#include "platform/resource_block.h"

#include <cstring>
#include <stdexcept>

#include "platform/utf16.h"

namespace platform {
namespace {

constexpr std::size_t kFixedHeaderTail =
    16;  // data version, flags, language, version, characteristics

void putWord(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void putDword(std::vector<std::uint8_t>& out, std::uint32_t value) {
    putWord(out, static_cast<std::uint16_t>(value & 0xFFFF));
    putWord(out, static_cast<std::uint16_t>(value >> 16));
}

// Aligns the size of the whole vector, which aligns the entry too because each entry starts on a
// multiple of 4. Five bytes of data ending at 69 are followed by three zeros, up to 72.
void padToDword(std::vector<std::uint8_t>& out) {
    while (out.size() % 4 != 0) {
        out.push_back(0);
    }
}

void putEntry(std::vector<std::uint8_t>& out, std::uint16_t type, std::uint16_t name,
              std::uint16_t language, std::span<const std::uint8_t> data) {
    // Ordinal type and name take 4 bytes each, so the header is always 32 bytes.
    constexpr std::uint32_t kHeaderSize = 8 + 4 + 4 + kFixedHeaderTail;
    // Keeps the 32-bit cast below from dropping high bits, which would record a size smaller than
    // the data that follows.
    if (data.size() > 0xFFFFFFF0u) {
        throw std::length_error("resource block: resource data larger than 4 GiB");
    }
    // The recorded size excludes the padding; the reader works the padding out again from where
    // the data ends.
    putDword(out, static_cast<std::uint32_t>(data.size()));
    putDword(out, kHeaderSize);
    putWord(out, 0xFFFF);
    putWord(out, type);
    putWord(out, 0xFFFF);
    putWord(out, name);
    putDword(out, 0);      // data version
    putWord(out, 0x1030);  // memory flags: moveable, pure, discardable
    putWord(out, language);
    putDword(out, 0);  // version
    putDword(out, 0);  // characteristics
    out.insert(out.end(), data.begin(), data.end());
    padToDword(out);
}

// Reads little-endian integers from a block, never past its end.
class BlockReader {
public:
    explicit BlockReader(std::span<const std::uint8_t> block) : block_(block) {}

    bool word(std::size_t offset, std::uint16_t& value) const {
        // The order matters: with an offset beyond the end, the subtraction would wrap to a huge
        // number and let the read through. One remaining byte is refused as well.
        if (offset > block_.size() || block_.size() - offset < 2) {
            return false;
        }
        value = static_cast<std::uint16_t>(block_[offset] | (block_[offset + 1] << 8));
        return true;
    }

    // Leaves `value` untouched unless both halves can be read.
    bool dword(std::size_t offset, std::uint32_t& value) const {
        std::uint16_t low = 0;
        std::uint16_t high = 0;
        if (!word(offset, low) || !word(offset + 2, high)) {
            return false;
        }
        value = static_cast<std::uint32_t>(low) | (static_cast<std::uint32_t>(high) << 16);
        return true;
    }

    // Reads a type or name field at `offset`: an ordinal (0xFFFF then a WORD)
    // or a NUL-terminated UTF-16 string. Returns the offset after the field.
    bool idField(std::size_t offset, std::size_t limit, bool& isOrdinal, std::uint16_t& ordinal,
                 std::size_t& next) const {
        // `limit` is the end of the entry's header, not of the block, so a string lacking its NUL
        // stops there instead of running on into the data. `ordinal` is written in the ordinal
        // case alone, so callers must look at `isOrdinal` before using it.
        std::uint16_t first = 0;
        if (offset + 2 > limit || !word(offset, first)) {
            return false;
        }
        if (first == 0xFFFF) {
            if (offset + 4 > limit || !word(offset + 2, ordinal)) {
                return false;
            }
            isOrdinal = true;
            next = offset + 4;
            return true;
        }
        isOrdinal = false;
        // Starts again at the first unit, so an empty string, a lone NUL, is accepted and takes 2
        // bytes. "AB" at offset 12 has its NUL at 16 and gives `next` = 18.
        for (std::size_t at = offset; at + 2 <= limit; at += 2) {
            std::uint16_t unit = 0;
            if (!word(at, unit)) {
                return false;
            }
            if (unit == 0) {
                next = at + 2;
                return true;
            }
        }
        return false;
    }

private:
    std::span<const std::uint8_t> block_;
};

// Drops the text when the caller passed no `error`.
bool fail(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
    return false;
}

}  // namespace

std::vector<std::uint8_t> buildResourceBlock(const std::vector<ResourceEntry>& entries) {
    std::vector<std::uint8_t> out;
    // With no data this is a bare 32-byte header. The parser refuses a block that does not start
    // with it, so it is written even for an empty list.
    putEntry(out, 0, 0, 0, {});
    for (const ResourceEntry& entry : entries) {
        putEntry(out, entry.type, entry.name, entry.language, entry.data);
    }
    return out;
}

std::optional<std::vector<ResourceView>> parseResourceBlock(std::span<const std::uint8_t> block,
                                                            std::string* error) {
    BlockReader reader(block);
    std::vector<ResourceView> views;
    std::size_t offset = 0;
    bool first = true;
    // `offset` is a multiple of 4 at the top of each pass. An accepted header has at least 32
    // bytes, so the offset grows every time and the loop ends.
    while (offset < block.size()) {
        const std::string where = "resource block: entry at offset " + std::to_string(offset);
        std::uint32_t dataSize = 0;
        std::uint32_t headerSize = 0;
        if (!reader.dword(offset, dataSize) || !reader.dword(offset + 4, headerSize)) {
            fail(error, where + ": header cut short at the end of the " +
                            std::to_string(block.size()) + "-byte block");
            return std::nullopt;
        }
        const std::size_t remaining = block.size() - offset;
        // Comparing with what remains, instead of adding to `offset` first, also guarantees that
        // `headerEnd` lies within the block, so the later subtraction from the block's size cannot
        // wrap.
        if (headerSize < 8 + 4 + 4 + kFixedHeaderTail || headerSize > remaining) {
            fail(error, where + ": header size " + std::to_string(headerSize) +
                            " is below the minimum of 32 or beyond the block's end");
            return std::nullopt;
        }
        // Since the entry starts aligned, this makes the data start aligned too.
        if (headerSize % 4 != 0) {
            fail(error,
                 where + ": header size " + std::to_string(headerSize) + " is not a multiple of 4");
            return std::nullopt;
        }
        const std::size_t headerEnd = offset + headerSize;
        bool typeIsOrdinal = false;
        bool nameIsOrdinal = false;
        std::uint16_t type = 0;
        std::uint16_t name = 0;
        std::size_t afterType = 0;
        std::size_t afterName = 0;
        // The name starts where the type ended, so the type has to be read first; `afterType` is
        // set only when that succeeds.
        if (!reader.idField(offset + 8, headerEnd, typeIsOrdinal, type, afterType) ||
            !reader.idField(afterType, headerEnd, nameIsOrdinal, name, afterName)) {
            fail(error, where + ": type or name runs past the header's " +
                            std::to_string(headerSize) + " bytes");
            return std::nullopt;
        }
        // Rounds up to a multiple of 4. After an ordinal type and the name "AB", 18 bytes into the
        // entry, the fixed fields start at 20 and end at 36; after two ordinals, 16 stays 16.
        const std::size_t tail = (afterName + 3) / 4 * 4;
        std::uint16_t language = 0;
        // The language lies 6 bytes into the fixed fields, behind the 4-byte data version and the
        // 2-byte flags. A header longer than its fields need is accepted.
        if (tail + kFixedHeaderTail > headerEnd || !reader.word(tail + 6, language)) {
            fail(error, where + ": fixed header fields run past the header's " +
                            std::to_string(headerSize) + " bytes");
            return std::nullopt;
        }
        // Counts the data without its padding, so a last entry whose padding is absent still
        // passes.
        if (dataSize > block.size() - headerEnd) {
            fail(error, where + ": data size " + std::to_string(dataSize) +
                            " runs past the end of the " + std::to_string(block.size()) +
                            "-byte block");
            return std::nullopt;
        }
        if (first) {
            // The conventional empty first entry marks a 32-bit resource file.
            if (dataSize != 0 || !typeIsOrdinal || type != 0 || !nameIsOrdinal || name != 0) {
                fail(error,
                     "resource block: the first entry is not the empty entry of type 0 and "
                     "name 0");
                return std::nullopt;
            }
            // From here on, an entry with a string type or name is stepped over without an error,
            // after passing the same bounds checks as the others.
            first = false;
        } else if (typeIsOrdinal && nameIsOrdinal) {
            views.push_back(ResourceView{type, name, language, block.subspan(headerEnd, dataSize)});
        }
        std::size_t next = headerEnd + dataSize;
        // The outer remainder keeps aligned ends in place: 67 moves to 68, while 68 adds (4 - 0) %
        // 4 = 0. The result may lie just past the block, which ends the loop.
        next = next + (4 - next % 4) % 4;
        offset = next;
    }
    // Still set only when the loop never ran, that is, when the block has no bytes.
    if (first) {
        fail(error, "resource block: empty, it lacks even the first empty entry");
        return std::nullopt;
    }
    return views;
}

std::vector<std::uint8_t> encodeStringTableBlock(const std::vector<std::string>& sixteenUtf8) {
    if (sixteenUtf8.size() > 16) {
        throw std::invalid_argument("string table block: " + std::to_string(sixteenUtf8.size()) +
                                    " strings given, a block holds 16");
    }
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < 16; ++i) {
        // Strings left out are written as empty ones, so a block has sixteen counts whatever the
        // input, and at least 32 bytes.
        const std::u16string units = i < sixteenUtf8.size() ? utf8ToUtf16(sixteenUtf8[i]) : u"";
        // The count is a 16-bit field and counts units, so a character that needs a surrogate pair
        // uses up two.
        if (units.size() > 0xFFFF) {
            throw std::length_error("string table block: string " + std::to_string(i) +
                                    " is longer than 65535 UTF-16 units");
        }
        putWord(out, static_cast<std::uint16_t>(units.size()));
        for (char16_t unit : units) {
            putWord(out, static_cast<std::uint16_t>(unit));
        }
    }
    return out;
}

std::optional<std::u16string> stringOfTableBlock(std::span<const std::uint8_t> block,
                                                 unsigned index) {
    // The loop below has no upper bound of its own; without this, a larger index would read
    // whatever follows the sixteenth string as another one.
    if (index > 15) {
        return std::nullopt;
    }
    const BlockReader reader(block);
    std::size_t at = 0;
    // Strings carry no index, so reaching one means stepping over the count and units of those
    // before it. One damaged count therefore hides every later string.
    for (unsigned i = 0;; ++i) {
        std::uint16_t length = 0;
        // A successful `word` proves that 2 bytes exist at `at`, so the subtraction cannot wrap.
        // Halving counts whole units: 3 bytes left hold one.
        if (!reader.word(at, length) || (block.size() - at - 2) / 2 < length) {
            return std::nullopt;
        }
        at += 2;
        if (i == index) {
            std::u16string text(length, u'\0');
            for (std::size_t k = 0; k < length; ++k) {
                std::uint16_t unit = 0;
                // The result can be ignored because the check above covers all `length` units.
                reader.word(at + 2 * k, unit);
                text[k] = static_cast<char16_t>(unit);
            }
            return text;
        }
        at += 2 * std::size_t{length};
    }
}

}  // namespace platform
