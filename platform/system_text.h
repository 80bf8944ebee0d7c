#pragma once

// The system's texts for result codes and last-error numbers, as
// FormatMessageA gives them. Stateless; any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The text for `code` (an HRESULT or a last-error number), ending with CR LF,
// in English ASCII; nothing when the system has no text for the code.
// Known HRESULTs have their own texts; other HRESULTs of facility 7 carry a
// last-error number in their low 16 bits. Last-error numbers are errno numbers
// (the C library's text) or this platform's own numbers above errno's range.
std::optional<std::string> systemText(std::uint32_t code);

}  // namespace platform
