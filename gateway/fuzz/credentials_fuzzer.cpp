// Feeds arbitrary bytes, as a session's credentials line, to Credentials::parse and checks the
// split: a line is refused exactly when it has no "/" or no "@" after its first "/", and an
// accepted line is its user, "/", password, "@" and data source name again, with no "/" in
// the user name and no "@" in the data source name.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/credentials.h"

namespace {

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const std::optional<gateway::Credentials> parsed = gateway::Credentials::parse(line);
    const std::size_t slash = line.find('/');
    const bool splittable =
        slash != std::string_view::npos && line.find('@', slash) != std::string_view::npos;
    check(parsed.has_value() == splittable);
    if (parsed) {
        check(parsed->user + "/" + parsed->password + "@" + parsed->dsn == line);
        check(parsed->user.find('/') == std::string::npos);
        check(parsed->dsn.find('@') == std::string::npos);
    }
    return 0;
}
