/*
 * Runs a client library's message through nine regular-expression replacements in turn, each
 * working on the result of the one before; text that no pattern matches comes back unchanged.
 */
#include "gateway/backend/server_address.h"

#include <array>
#include <regex>
#include <utility>

namespace gateway {

std::string withoutServerAddress(const std::string& message) {
    // Built once, on the first call, which C++ makes thread-safe; later calls only read it. "$1"
    // keeps the words around an address: 'app'@'db1' becomes 'app'.
    static const std::array<std::pair<std::regex, const char*>, 9> kRules = {{
        {std::regex(R"(connection to server at "[^"]*"( \([^)]*\))?, port [0-9]+ failed)"),
         "connection to the database server failed"},
        {std::regex(R"(connection to server on socket "[^"]*" failed)"),
         "connection to the database server failed"},
        {std::regex(R"(\s+on host "[^"]*"( \([^)]*\))?)"), ""},
        {std::regex(R"((connections)\s+on\s+port\s+[0-9]+)"), "$1"},
        {std::regex(R"((Unix domain socket)\s+"[^"]*")"), "$1"},
        {std::regex(R"((host name) "[^"]*")"), "$1"},
        {std::regex(R"((server( host)?) (on |at )?'[^']*')"), "$1"},
        {std::regex(R"((through socket) '[^']*')"), "$1"},
        {std::regex(R"(('[^'@]*')@'[^']*')"), "$1"},
    }};
    std::string out = message;
    for (const auto& [pattern, replacement] : kRules) {
        out = std::regex_replace(out, pattern, replacement);
    }
    return out;
}

}  // namespace gateway
