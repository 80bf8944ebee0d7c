#include "base/memory_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/errno_text.h"
#include "base/unique_fd.h"

namespace base {
namespace {

void fail(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

}  // namespace

MemoryMap::~MemoryMap() noexcept {
    reset();
}

MemoryMap::MemoryMap(MemoryMap&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), length_(std::exchange(other.length_, 0)) {}

MemoryMap& MemoryMap::operator=(MemoryMap&& other) noexcept {
    if (this != &other) {
        reset(std::exchange(other.address_, nullptr), std::exchange(other.length_, 0));
    }
    return *this;
}

void MemoryMap::reset(void* address, std::size_t length) noexcept {
    if (address_ != nullptr) {
        ::munmap(address_, length_);
    }
    address_ = address;
    length_ = length;
}

void MemoryMap::keepOnly(std::size_t offset, std::size_t length) noexcept {
    if (address_ == nullptr) {
        return;
    }
    if (length == 0) {
        reset();
        return;
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t first = offset / page * page;
    const std::size_t end = std::min((offset + length + page - 1) / page * page, length_);
    auto* base = static_cast<std::uint8_t*>(address_);
    if (first > 0) {
        ::munmap(base, first);
    }
    // The mapping's length need not be a whole number of pages; its last page
    // is mapped whole, so the tail is unmapped up to that page's end.
    const std::size_t mappedEnd = (length_ + page - 1) / page * page;
    if (end < mappedEnd) {
        ::munmap(base + end, mappedEnd - end);
    }
    address_ = base + first;
    length_ = end - first;
}

void* MemoryMap::release() noexcept {
    length_ = 0;
    return std::exchange(address_, nullptr);
}

std::optional<MemoryMap> MemoryMap::mapFile(const std::string& path, std::string* error) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        fail(error, "cannot open " + path + ": " + errnoText(errno));
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        fail(error, "cannot query the size of " + path + ": " + errnoText(errno));
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        fail(error, path + " is not a regular file");
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0) {
        return MemoryMap();  // mmap refuses a length of 0
    }
    // The mapping holds the file open by itself; the descriptor may go.
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (address == MAP_FAILED) {
        fail(error, "cannot map " + path + ": " + errnoText(errno));
        return std::nullopt;
    }
    return MemoryMap(address, size);
}

}  // namespace base
