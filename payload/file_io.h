#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace payload {

// The whole contents of a regular file. Throws PayloadError naming the file
// and the system's reason when it cannot be opened or read, or is a folder.
std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& file);

// Overwrites `bytes.size()` bytes of an existing file at `offset`. Throws
// PayloadError naming the file and the system's reason.
void overwriteAt(const std::filesystem::path& file, std::size_t offset,
                 std::span<const std::uint8_t> bytes);

}  // namespace payload
