/*
 * Joins action, quoted path and reason, as in "cannot open 'a.so': ...".
 */
#include "payload/payload_error.h"

#include "base/errno_text.h"

namespace payload {

std::string systemErrorText(const std::string& what, const std::string& path, int errorNumber) {
    return what + " '" + path + "': " + base::errnoText(errorNumber);
}

}  // namespace payload
