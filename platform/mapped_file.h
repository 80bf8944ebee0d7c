#pragma once

// A whole file mapped read-only and private (PROT_READ, MAP_PRIVATE), unmapped
// when its owner goes. The bytes stay those of the file that was opened even
// when a new file takes its name. Pages are read in as they are touched and
// count as the file's, not as the process's own memory. The owner may hand the
// bytes to any thread; moving the owner keeps them where they are.
//
// A mapping follows the file: if another process cuts the file shorter, touching
// the lost pages ends the process (SIGBUS). Map only files that stay whole, such
// as a running executable, which the system refuses to let anyone write.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

class MappedFile {
public:
    MappedFile() noexcept = default;
    ~MappedFile() noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;

    // Maps the regular file at `path`. On failure returns nothing and, when
    // `error` is given, says which step failed on the file and why.
    static std::optional<MappedFile> map(const std::string& path, std::string* error = nullptr);

    // Empty for an empty file.
    std::span<const std::uint8_t> bytes() const noexcept {
        return {static_cast<const std::uint8_t*>(address_), size_};
    }

private:
    MappedFile(void* address, std::size_t size) noexcept : address_(address), size_(size) {}
    void unmap() noexcept;

    void* address_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace platform
