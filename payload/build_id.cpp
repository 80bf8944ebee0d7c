#include "payload/build_id.h"

#include <elf.h>

#include <cstring>
#include <string_view>

namespace payload {

namespace {

constexpr std::string_view kSection = ".note.gnu.build-id";
constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

std::uint32_t word32(std::span<const std::uint8_t> bytes, std::size_t at,
                     base::ElfImage::ByteOrder order) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t index = order == base::ElfImage::ByteOrder::LittleEndian ? 3 - i : i;
        value = (value << 8) | bytes[at + index];
    }
    return value;
}

constexpr std::size_t alignedTo4(std::size_t size) {
    return (size + 3) & ~std::size_t{3};
}

std::uint64_t fnv1a(std::uint64_t hash, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        hash = (hash ^ byte) * kFnvPrime;
    }
    return hash;
}

}  // namespace

std::optional<BuildIdPlace> findBuildId(const base::ElfImage& image,
                                        std::span<const std::uint8_t> file) {
    const auto* section = image.findSection(kSection);
    if (!section || section->type != SHT_NOTE) {
        return std::nullopt;
    }
    const auto note = section->contents;
    constexpr std::size_t kHeader = 12;  // namesz, descsz, type
    if (note.size() < kHeader || note.data() < file.data() ||
        note.data() + note.size() > file.data() + file.size()) {
        return std::nullopt;
    }
    const auto order = image.byteOrder();
    const std::size_t nameSize = word32(note, 0, order);
    const std::size_t idSize = word32(note, 4, order);
    const std::uint32_t type = word32(note, 8, order);
    constexpr std::string_view kOwner("GNU\0", 4);
    if (type != NT_GNU_BUILD_ID || nameSize != kOwner.size() || idSize == 0 ||
        kHeader + alignedTo4(nameSize) + idSize > note.size() ||
        std::memcmp(note.data() + kHeader, kOwner.data(), kOwner.size()) != 0) {
        return std::nullopt;
    }
    const auto start = static_cast<std::size_t>(note.data() - file.data());
    return BuildIdPlace{start + kHeader + alignedTo4(nameSize), idSize};
}

std::vector<std::uint8_t> deliverableBuildId(std::span<const std::uint8_t> launcherId,
                                             std::span<const std::uint8_t> resourceBlock,
                                             std::size_t size) {
    std::vector<std::uint8_t> id;
    id.reserve(size);
    for (std::uint64_t lane = 0; id.size() < size; ++lane) {
        std::uint64_t hash = (kFnvOffsetBasis ^ lane) * kFnvPrime;
        hash = fnv1a(fnv1a(hash, launcherId), resourceBlock);
        for (int i = 0; i < 8 && id.size() < size; ++i) {
            id.push_back(static_cast<std::uint8_t>(hash >> (8 * i)));
        }
    }
    return id;
}

}  // namespace payload
