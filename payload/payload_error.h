#pragma once

#include <stdexcept>
#include <string>

namespace payload {

// The one exception type of the payload library: a refusal of bad input or a
// failure of the file system or of objcopy. Its text says what failed, on
// which file, and why (the system's reason included), ready to be shown to the
// tool's user as it is.
class PayloadError : public std::runtime_error {
public:
    explicit PayloadError(const std::string& what) : std::runtime_error(what) {}
};

// "<what> '<path>': <the C library's text for errorNumber>", for failures of
// system calls.
std::string systemErrorText(const std::string& what, const std::string& path, int errorNumber);

}  // namespace payload
