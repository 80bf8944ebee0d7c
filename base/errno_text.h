#pragma once

// The C library's text for an errno value, in English and without a line
// break, whatever the locale; thread-safe, unlike strerror.

#include <string>

namespace base {

// "No such file or directory" for ENOENT; "error N" for a number the C
// library has no text for.
std::string errnoText(int errorNumber);

}  // namespace base
