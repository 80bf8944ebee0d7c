// libFuzzer driver for the class container reader: any bytes must be either
// accepted, with every entry inside the block, or refused with a reason.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "vm/class_container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> block(data, size);
    std::string error;
    const auto container = vm::ClassContainer::parse(block, &error);
    if (!container) {
        if (error.empty()) {
            std::abort();  // a refusal must say why
        }
        return 0;
    }
    for (const vm::ClassContainer::Entry& entry : container->entries()) {
        const auto* nameBegin = reinterpret_cast<const std::uint8_t*>(entry.name.data());
        if (nameBegin < data || nameBegin + entry.name.size() >= data + size ||
            (!entry.data.empty() &&
             (entry.data.data() < data || entry.data.data() + entry.data.size() > data + size))) {
            std::abort();
        }
        if (container->find(entry.name) != &entry) {
            std::abort();  // names are unique, so each finds itself
        }
    }
    return 0;
}
