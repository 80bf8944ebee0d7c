#pragma once

// The resources of a Windows executable: the leaves of the resource
// directory in its PE image, each with its integer type, name and language
// and a copy of its data. Resources named by strings are skipped (the
// launcher's are all numbered). Reads only within the file, whatever its
// headers say. Plain functions, any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace windows {

struct PeResource {
    std::uint16_t type = 0;
    std::uint16_t name = 0;
    std::uint16_t language = 0;
    std::vector<std::uint8_t> data;

    friend bool operator==(const PeResource&, const PeResource&) = default;
};

// The resources of the image in `file`, in directory order (by type, then
// name, then language). Nothing, with `error` saying what and where, when the
// image or its resource directory is malformed.
std::optional<std::vector<PeResource>> readPeResources(std::span<const std::uint8_t> file,
                                                       std::string* error = nullptr);

// What the image's headers say about how it runs (32-bit images only).
struct PeImageFacts {
    std::uint16_t machine = 0;    // 0x14C: i386
    std::uint16_t subsystem = 0;  // 2: windowed, 3: console
    std::uint32_t stackReserve = 0;
    std::uint32_t stackCommit = 0;
};

// Nothing when the file holds no 32-bit PE image.
std::optional<PeImageFacts> readPeImageFacts(std::span<const std::uint8_t> file);

// The whole file at `path`; throws std::runtime_error when it cannot be read.
std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path);

}  // namespace windows
