#pragma once

// The GNU build-id of a deliverable. A deliverable is a copy of the bare
// launcher, so it would keep the launcher's build-id, and every deliverable
// made from one launcher would share it: debuggers and the packages of
// debugging symbols, which find a program's debugging file by its build-id,
// would take one program for another. The assembler therefore gives each
// deliverable an id of its own, derived from the launcher's id and the
// resources it carries, so that the same inputs always give the same id.
// Plain functions on bytes; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/elf_image.h"

namespace payload {

// Where the id bytes of the NT_GNU_BUILD_ID note of the section
// ".note.gnu.build-id" lie in the file that `image` was parsed from: their
// offset and size. Nothing when the file has no such note or it is malformed.
struct BuildIdPlace {
    std::size_t offset = 0;
    std::size_t size = 0;
};
std::optional<BuildIdPlace> findBuildId(const base::ElfImage& image,
                                        std::span<const std::uint8_t> file);

// An id of `size` bytes made from the launcher's id and the resource block.
// An identifier, not a signature: a 64-bit FNV-1a hash in as many differently
// seeded lanes as the size takes.
std::vector<std::uint8_t> deliverableBuildId(std::span<const std::uint8_t> launcherId,
                                             std::span<const std::uint8_t> resourceBlock,
                                             std::size_t size);

}  // namespace payload
