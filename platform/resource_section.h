#pragma once

// The resource block of an executable file: the contents of its ".rsrc"
// section, found through the section headers (the section is added after
// linking and never loaded) and viewed in place inside a read-only mapping of
// the file, which the object keeps. Once the section is found, only the pages
// that hold it stay mapped. Nothing is copied, and only the pages that are
// read count towards the process's memory. A plain value; the block may be
// read from any thread.

#include <cstdint>
#include <span>
#include <string>

#include "base/memory_map.h"

namespace platform {

inline constexpr char kResourceSectionName[] = ".rsrc";

class ResourceSection {
public:
    enum class Status { Found, NoSuchSection, Unreadable };

    // Maps the file at `path` and finds its resource section.
    static ResourceSection read(const std::string& path);

    Status status() const noexcept { return status_; }
    // When Found: the section's bytes, valid as long as this object; empty for
    // a section that occupies no bytes of the file.
    std::span<const std::uint8_t> block() const noexcept { return block_; }
    // When Unreadable: what went wrong, on which file, and why.
    const std::string& error() const noexcept { return error_; }

private:
    Status status_ = Status::Unreadable;
    base::MemoryMap file_;
    std::span<const std::uint8_t> block_;
    std::string error_;
};

}  // namespace platform
