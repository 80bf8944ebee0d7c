#include "payload/payload_error.h"

#include <cstring>

namespace payload {

std::string systemErrorText(const std::string& what, const std::string& path, int errorNumber) {
    return what + " '" + path + "': " + std::strerror(errorNumber);
}

}  // namespace payload
