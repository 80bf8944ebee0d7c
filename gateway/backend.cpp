#include "gateway/backend.h"

#include <fmt/format.h>

namespace gateway {

DatabaseError DatabaseError::of(std::string_view sqlState, std::string_view message) {
    return DatabaseError(fmt::format("[{}] {}", sqlState, message));
}

}  // namespace gateway
