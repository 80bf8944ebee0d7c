/*
 * Maps a regular file in one pass of open, fstat and mmap, and reports the first step that fails.
 * A MappedFile with a null address owns nothing; moves leave the source in that state, so each
 * mapping is unmapped by one owner.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/errno_text.h"
#include "base/unique_fd.h"

namespace platform {
namespace {

void fail(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

}  // namespace

MappedFile::~MappedFile() noexcept {
    unmap();
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        // The old mapping goes first, because its address and size are about to be overwritten;
        // spans taken from it end here.
        unmap();
        address_ = std::exchange(other.address_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void MappedFile::unmap() noexcept {
    if (address_ != nullptr) {
        ::munmap(address_, size_);
        address_ = nullptr;
        size_ = 0;
    }
}

std::optional<MappedFile> MappedFile::map(const std::string& path, std::string* error) {
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        fail(error, "cannot open " + path + ": " + base::errnoText(errno));
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        fail(error, "cannot query the size of " + path + ": " + base::errnoText(errno));
        return std::nullopt;
    }
    // A directory can be opened read-only too, so opening alone does not prove that there is file
    // content to map.
    if (!S_ISREG(info.st_mode)) {
        fail(error, path + " is not a regular file");
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // An empty file counts as success: the result has a null address, bytes() is empty and unmap()
    // does nothing.
    if (size == 0) {
        return MappedFile();  // mmap refuses a length of 0
    }
    // The mapping holds the file open by itself; the descriptor may go.
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    // mmap signals failure with MAP_FAILED, not with null.
    if (address == MAP_FAILED) {
        fail(error, "cannot map " + path + ": " + base::errnoText(errno));
        return std::nullopt;
    }
    return MappedFile(address, size);
}

}  // namespace platform
