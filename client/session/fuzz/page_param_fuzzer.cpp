// Reads any bytes as a page file for the page host's <param> reader.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/session/page_parameters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    const sqlclient::PageParameters parameters = sqlclient::PageParameters::parse(page);
    for (const auto& [name, value] : parameters.all()) {
        // Every parameter read can be looked up by its name, and a decoded value is never
        // longer than the page it came from.
        if (!parameters.get(name) || name.size() > size || value.size() > size) {
            std::abort();
        }
    }
    return 0;
}
