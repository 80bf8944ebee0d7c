#include "payload/payload_error.h"

#include <system_error>

namespace payload {

std::string systemErrorText(const std::string& what, const std::string& path, int errorNumber) {
    return what + " '" + path + "': " + std::generic_category().message(errorNumber);
}

}  // namespace payload
