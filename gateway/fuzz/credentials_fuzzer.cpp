// Feeds arbitrary bytes, as a session's credentials line, to Credentials::parse and checks the
// split: a line is refused exactly when it has no "/" or no "@" after its first "/", and an
// accepted line is its user, "/", password, "@" and data source name again, with no "/" in
// the user name and no "@" in the data source name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/auth/credentials.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const std::optional<gateway::Credentials> parsed = gateway::Credentials::parse(line);
    const std::size_t slash = line.find('/');
    const bool splittable =
        slash != std::string_view::npos && line.find('@', slash) != std::string_view::npos;
    testsupport::fuzzCheck(parsed.has_value() == splittable);
    if (parsed) {
        testsupport::fuzzCheck(parsed->user + "/" + parsed->password + "@" + parsed->dsn == line);
        testsupport::fuzzCheck(parsed->user.find('/') == std::string::npos);
        testsupport::fuzzCheck(parsed->dsn.find('@') == std::string::npos);
    }
    return 0;
}
