#pragma once

// The resources that turn the bare launcher into one application: the
// launcher's string table, the main-class resource and the class container.
// A deliverable carries exactly these three and nothing else.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/resource_block.h"

namespace payload {

inline constexpr std::uint16_t kStringTableBlock = 2388;  // strings 38192 to 38207
inline constexpr std::uint16_t kStringTableLanguage = 1033;
inline constexpr std::uint16_t kFirstStringNumber = 16 * (kStringTableBlock - 1);
inline constexpr std::uint16_t kMainClassResource = 1001;
inline constexpr std::uint16_t kClassContainerResource = 1000;
inline constexpr std::uint16_t kNeutralLanguage = 0;
// The launcher reads the main-class resource into a buffer of this size, and
// the resource must fit whole, its NUL included.
inline constexpr std::size_t kMaxMainClassResourceSize = 1024;

// The sixteen strings of block 2388 in number order: the launcher's six
// messages at 38200 to 38205, the other ten empty.
std::vector<std::string> launcherStrings();

platform::ResourceEntry stringTableResource();

// The main class name in UTF-8 followed by one NUL. Throws PayloadError when
// the name is empty, holds a NUL or does not fit the launcher's buffer.
platform::ResourceEntry mainClassResource(std::string_view mainClass);

// The string table, the main-class resource and the container, in that order.
std::vector<platform::ResourceEntry> deliverableResources(std::string_view mainClass,
                                                          std::vector<std::uint8_t> container);

// Decodes one string-table block back into its sixteen strings, in UTF-8.
// Returns nothing when the block is cut short or has bytes left over.
std::optional<std::vector<std::string>> decodeStringTableBlock(std::span<const std::uint8_t> block,
                                                               std::string* error = nullptr);

}  // namespace payload
