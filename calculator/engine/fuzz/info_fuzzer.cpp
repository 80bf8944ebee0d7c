// Feeds arbitrary bytes, as the content of a source information file, to what
// Noyau::chargerInfo makes of them: the "TV system: " and "Frames: " lookups
// and the duration computed from the two values.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "info_duration.h"
#include "line_lookup.h"
#include "noyau.h"

namespace {

using engine::lineLookup::Separator;

// As Noyau::trouverInfo: a line that cannot be converted gives no value.
std::string lookup(std::string_view bytes, const char* key) {
    try {
        return engine::lineLookup::valueOf(bytes, key, Separator::ColonSpace).value_or("");
    } catch (const std::runtime_error&) {
        return {};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string tv = lookup(bytes, "TV system: ");
    const std::string frames = lookup(bytes, "Frames: ");
    try {
        const int minutes = engine::infoDuration::minutes(tv, frames, "film.txt");
        // Only the two known systems give a duration.
        if (tv != "PAL" && tv != "NTSC") {
            std::abort();
        }
        static_cast<void>(minutes);
    } catch (const NoyauError&) {
        // Refused values: chargerInfo raises with Duree unchanged.
    }
    return 0;
}
