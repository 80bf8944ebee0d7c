#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gateway {

// Credentials is the content of a session's credentials line "user/password@dsn". The line is
// split at its first "/" and at the last "@" after that slash, so a password may hold "/" and
// "@" and a user name may hold "@"; the user name cannot hold "/" and the data source name
// cannot hold "@". A plain value; the password is never logged or shown.
struct Credentials {
    std::string user;
    std::string password;
    std::string dsn;

    // nullopt when the line has no "/" or no "@" after its first "/".
    static std::optional<Credentials> parse(std::string_view line);
};

}  // namespace gateway
