// libFuzzer driver for what FindResourceA and LoadStringA read: any bytes as
// the process's resource block are either parsed, with every resource's data
// inside them, or refused with a reason; and every string of every string
// table found is read within its resource, through the functions themselves
// too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/resource_block.h"
#include "platform/win32.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> block(data, size);
    std::string error;
    const auto views = platform::parseResourceBlock(block, &error);
    if (!views) {
        if (error.empty()) {
            std::abort();  // a refusal must say why
        }
        return 0;
    }
    for (const platform::ResourceView& view : *views) {
        if (!view.data.empty() &&
            (view.data.data() < data || view.data.data() + view.data.size() > data + size)) {
            std::abort();
        }
        if (view.type != platform::kResourceTypeString) {
            continue;
        }
        for (unsigned index = 0; index < 16; ++index) {
            const auto text = platform::stringOfTableBlock(view.data, index);
            if (text && text->size() * 2 + 2 > view.data.size()) {
                std::abort();  // more units than the resource holds
            }
        }
    }

    // The same block as the process's resources, read as the launcher reads it.
    platform::setAnsiCharsetForTesting("UTF-8");
    platform::setProcessResourceBlockForTesting(std::vector<std::uint8_t>(data, data + size));
    for (const platform::ResourceView& view : *views) {
        if (view.type == 0 || view.name == 0) {
            continue;  // MAKEINTRESOURCEA(0) is no resource name
        }
        const HRSRC found =
            FindResourceA(nullptr, MAKEINTRESOURCEA(view.name), MAKEINTRESOURCEA(view.type));
        if (found == nullptr || SizeofResource(nullptr, found) > size) {
            std::abort();  // a resource that was parsed is found
        }
        if (view.type == platform::kResourceTypeString) {
            char buffer[64];
            for (UINT index = 0; index < 16; ++index) {
                const UINT id = (UINT{view.name} - 1) * 16 + index;
                const int length = LoadStringA(nullptr, id, buffer, sizeof buffer);
                if (length < 0 || length >= static_cast<int>(sizeof buffer) ||
                    buffer[length] != '\0') {
                    std::abort();
                }
            }
        }
    }
    platform::setProcessResourceBlockForTesting(std::nullopt);
    return 0;
}
