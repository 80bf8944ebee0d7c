// libFuzzer driver for the ELF reader: any bytes are either read, with every
// section, name and dynamic name inside them, or refused with a reason.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "base/elf_image.h"

namespace {

bool inside(const std::uint8_t* begin, std::size_t length, const std::uint8_t* data,
            std::size_t size) {
    return length == 0 || (begin >= data && begin + length <= data + size);
}

bool inside(std::string_view text, const std::uint8_t* data, std::size_t size) {
    // A name is followed by its NUL terminator, which lies inside too.
    return inside(reinterpret_cast<const std::uint8_t*>(text.data()), text.size() + 1, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto image = base::ElfImage::parse(std::span(data, size), &error);
    if (!image) {
        if (error.empty()) {
            std::abort();  // a refusal must say why
        }
        return 0;
    }
    for (const base::ElfImage::Section& section : image->sections()) {
        if (!inside(section.contents.data(), section.contents.size(), data, size) ||
            (!section.name.empty() && !inside(section.name, data, size))) {
            std::abort();
        }
        const base::ElfImage::Section* found = image->findSection(section.name);
        if (found == nullptr || found > &section || found->name != section.name) {
            std::abort();  // the first section of that name comes no later
        }
    }
    if (image->soname() && !inside(*image->soname(), data, size)) {
        std::abort();
    }
    for (const std::string_view needed : image->needed()) {
        if (!inside(needed, data, size)) {
            std::abort();
        }
    }
    if ((image->soname() || !image->needed().empty()) && !image->hasDynamicSection()) {
        std::abort();
    }
    return 0;
}
