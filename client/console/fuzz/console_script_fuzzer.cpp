// Feeds arbitrary bytes, as a script on the console's standard input and as the text of the
// window's lower area, to both statement readers, and requires the same statements of both
// (script_statements.h says which differences are set aside). Every statement the console
// runs is one request line that is not blank, and reading it looks at each byte a bounded
// number of times (libFuzzer's time-out catches a reader that scans again per line).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/console/tests/script_statements.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace scripts = sqlclient::scriptstatements;
    const std::string_view script(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> console = scripts::console(script);
    for (const std::string& statement : console) {
        testsupport::fuzzCheck(statement.find_first_of("\r\n") == std::string::npos);
        testsupport::fuzzCheck(!sqlclient::trim(statement).empty());
    }
    testsupport::fuzzCheck(scripts::comparable(console) ==
                           scripts::comparable(scripts::window(script)));
    return 0;
}
