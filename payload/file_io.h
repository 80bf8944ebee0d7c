#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace payload {

// The whole contents of a regular file. Throws PayloadError naming the file
// and the system's reason when it cannot be opened or read, or is a folder.
std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& file);

}  // namespace payload
