#include "gateway/system_error.h"

#include <cstring>

namespace gateway {

std::string systemReason(int error) {
    char buffer[256];
    // The GNU strerror_r returns the text, in buffer or in static storage.
    return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace gateway
