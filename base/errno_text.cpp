#include "base/errno_text.h"

#include <string.h>

namespace base {

std::string errnoText(int errorNumber) {
    // strerrordesc_np reads a constant table: no buffer, no locale, no
    // "Unknown error" made up in shared storage.
    const char* text = ::strerrordesc_np(errorNumber);
    return text != nullptr ? std::string(text) : "error " + std::to_string(errorNumber);
}

}  // namespace base
