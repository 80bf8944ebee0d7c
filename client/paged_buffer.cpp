/*
 * Keeps a growing run of bytes in an anonymous private mapping that one object owns at a time.
 * Appending asks for room at the tail, which maps or remaps when the capacity is too small, then
 * copies and advances the size. Release and moving away leave a null pointer with size and
 * capacity 0, the state from which the next growth maps afresh.
 */
#include "paged_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr std::size_t kFirstCapacity = std::size_t{64} * 1024;

}  // namespace

PagedBuffer::~PagedBuffer() {
    release();
}

PagedBuffer::PagedBuffer(PagedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PagedBuffer& PagedBuffer::operator=(PagedBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void PagedBuffer::release() noexcept {
    if (data_ != nullptr) {
        ::munmap(data_, capacity_);
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

// Leaves size_ unchanged. The returned pointer holds only until the next growth, which may move
// the mapping.
char* PagedBuffer::reserveTail(std::size_t more) {
    if (more > capacity_ - size_) {
        // Keeps size_ + more within half the range of size_t, so neither that sum nor the doubling
        // in grow() can wrap round.
        if (more > static_cast<std::size_t>(-1) / 2 - size_) {
            throw std::bad_alloc();
        }
        grow(size_ + more);
    }
    return data_ + size_;
}

void PagedBuffer::append(const void* bytes, std::size_t count) {
    if (count == 0) {
        return;
    }
    std::memcpy(reserveTail(count), bytes, count);
    size_ += count;
}

void PagedBuffer::grow(std::size_t needed) {
    // Doubling keeps the number of remappings logarithmic; the pages past the end that are
    // never written are never made resident.
    std::size_t capacity = std::max(capacity_, kFirstCapacity);
    // With 60 KiB held and 10 KiB more, 70 KiB are needed: 64 KiB doubles once, to 128 KiB.
    while (capacity < needed) {
        capacity *= 2;
    }
    void* moved = data_ == nullptr ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    // A failed mremap leaves the old mapping in place and the fields are still untouched, so the
    // contents survive the exception.
    if (moved == MAP_FAILED) {
        throw std::bad_alloc();
    }
    data_ = static_cast<char*>(moved);
    capacity_ = capacity;
}
