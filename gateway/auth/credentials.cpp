/*
 * Cuts a credentials line into three owned strings; any of them may be empty.
 */
#include "gateway/auth/credentials.h"

namespace gateway {

std::optional<Credentials> Credentials::parse(std::string_view line) {
    const std::size_t slash = line.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    // "u@x/p" is refused, as its last "@" lies before the slash.
    const std::size_t at = line.rfind('@');
    if (at == std::string_view::npos || at < slash) {
        return std::nullopt;
    }
    return Credentials{std::string(line.substr(0, slash)),
                       std::string(line.substr(slash + 1, at - slash - 1)),
                       std::string(line.substr(at + 1))};
}

}  // namespace gateway
