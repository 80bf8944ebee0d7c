#pragma once

// Strict parsing of decimal integers typed by users or read from files and
// peers. Stateless; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace base {

// The value of `text` when it is an optional minus sign followed by one or
// more ASCII digits and nothing else (no plus sign, no blanks), within the
// 32-bit signed range; nothing otherwise.
std::optional<std::int32_t> parseInt32(std::string_view text);

}  // namespace base
