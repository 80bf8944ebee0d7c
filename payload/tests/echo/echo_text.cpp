/*
 * Joins the pieces into one newline-terminated line; the unit count is the caller's.
 */
#include "payload/tests/echo/echo_text.h"

namespace echo {

std::string argumentLine(int index, const std::string& value, long long utf16Units) {
    return "arg " + std::to_string(index) + " [" + value + "] units " + std::to_string(utf16Units) +
           "\n";
}

}  // namespace echo
