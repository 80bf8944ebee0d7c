#include "platform/resource_section.h"

#include <optional>
#include <utility>

#include "base/elf_image.h"

namespace platform {

ResourceSection ResourceSection::read(const std::string& path) {
    ResourceSection result;
    std::optional<base::MemoryMap> file = base::MemoryMap::mapFile(path, &result.error_);
    if (!file) {
        return result;  // the error names the file already
    }
    std::string reason;
    const auto image = base::ElfImage::parse(file->bytes(), &reason);
    if (!image) {
        result.error_ = "ELF file " + path + ": " + reason;
        return result;
    }
    const base::ElfImage::Section* section = image->findSection(kResourceSectionName);
    if (section == nullptr) {
        // Nothing of the file is needed: the mapping goes with `file`.
        result.status_ = Status::NoSuchSection;
        return result;
    }
    result.status_ = Status::Found;
    result.block_ = section->contents;
    // Only the section's own pages stay mapped: the headers just read and the
    // code and data that the dynamic loader mapped already count no more
    // towards the process's memory for this mapping.
    if (result.block_.empty()) {
        return result;
    }
    file->keepOnly(static_cast<std::size_t>(result.block_.data() - file->bytes().data()),
                   result.block_.size());
    result.file_ = std::move(*file);  // moving the mapping keeps the bytes in place
    return result;
}

}  // namespace platform
