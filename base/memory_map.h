#pragma once

// One range of mapped pages, unmapped when its owner goes: a whole file mapped
// read-only and private (mapFile), or any range that mmap gave (adopted by the
// constructor). The owner may hand the bytes to any thread; moving the owner
// keeps them where they are.
//
// A file's pages are read in as they are touched and count as the file's, not
// as the process's own memory, and they stay those of the file that was
// opened even when a new file takes its name. A mapping follows the file: if
// another process cuts the file shorter, touching the lost pages ends the
// process (SIGBUS). Map only files that stay whole, such as a running
// executable, which the system refuses to let anyone write.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace base {

class MemoryMap {
public:
    MemoryMap() noexcept = default;
    // Takes over the `length` bytes that mmap mapped at `address`.
    MemoryMap(void* address, std::size_t length) noexcept : address_(address), length_(length) {}
    ~MemoryMap() noexcept;
    MemoryMap(const MemoryMap&) = delete;
    MemoryMap& operator=(const MemoryMap&) = delete;
    MemoryMap(MemoryMap&& other) noexcept;
    MemoryMap& operator=(MemoryMap&& other) noexcept;

    // Maps the regular file at `path` (PROT_READ, MAP_PRIVATE). On failure
    // returns nothing and, when `error` is given, says which step failed on
    // the file and why.
    static std::optional<MemoryMap> mapFile(const std::string& path, std::string* error = nullptr);

    void* address() const noexcept { return address_; }
    std::size_t length() const noexcept { return length_; }
    // Empty for an empty file.
    std::span<const std::uint8_t> bytes() const noexcept {
        return {static_cast<const std::uint8_t*>(address_), length_};
    }

    // Unmaps every page of the range that holds none of the `length` bytes at
    // `offset` (a range inside bytes()), and keeps the pages that do: the
    // bytes stay where they are, and the pages given back count no more
    // towards the process's memory. An empty range gives back everything.
    void keepOnly(std::size_t offset, std::size_t length) noexcept;
    // Unmaps the range held, then takes over `length` bytes at `address`.
    void reset(void* address = nullptr, std::size_t length = 0) noexcept;
    // Gives the range up without unmapping it (to remap it, say) and returns
    // where it was.
    void* release() noexcept;

private:
    void* address_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace base
