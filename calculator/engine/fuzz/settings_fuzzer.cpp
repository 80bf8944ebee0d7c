// Feeds arbitrary bytes, as the content of the settings file, to the lookup
// that Noyau's constructor makes for each of its seven tool paths, and checks
// what every found value must be: trimmed, on one line, and read back the same
// from the line that the settings rewrite makes of it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "line_lookup.h"
#include "testing/fuzz_check.h"

namespace {

using engine::lineLookup::Separator;
using engine::lineLookup::valueOf;

const char* const kKeys[] = {
    "DVD2AVI=", "AVSTOOL=", "VIRTUALDUB=", "MPEG2DEC=", "AVISYNTH=", "VOBSUB=", "IE="};

bool isBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const char* key : kKeys) {
        std::optional<std::string> value;
        try {
            value = valueOf(bytes, key, Separator::Equals);
        } catch (const std::runtime_error&) {
            // The matching line is not in the locale's character set: Noyau
            // reports the file unreadable and keeps the path empty.
            continue;
        }
        if (!value || value->empty()) {
            continue;
        }
        testsupport::fuzzCheck(!isBlank(value->front()) && !isBlank(value->back()));
        testsupport::fuzzCheck(value->find_first_of("\r\n") == std::string::npos);
        const std::string rewritten = std::string(key) + *value + "\n";
        testsupport::fuzzCheck(valueOf(rewritten, key, Separator::Equals) == value);
    }
    return 0;
}
