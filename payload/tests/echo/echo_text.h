#pragma once

// The helper module of the echo test application: formats what the main class
// received. It knows no toolkit, so the application has one plain module that
// the other depends on.

#include <string>

namespace echo {

// "arg <index> [<value>] units <utf16Units>\n"
std::string argumentLine(int index, const std::string& value, long long utf16Units);

}  // namespace echo
