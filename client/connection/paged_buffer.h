#pragma once

#include <cstddef>

namespace sqlclient {

// PagedBuffer is a run of bytes in anonymous memory pages of its own. It takes a large range
// of address space at first, and past that range, or where the system refuses it, grows by
// remapping its pages: growing never copies the bytes and never holds an old and a new copy at
// the same time. Pages are made ready a step ahead of the writes, many in one call, instead of
// one page fault each, and past its first megabytes in huge pages where the system has them;
// a cleared buffer keeps its pages for the next use. Owned by one object (the answer list),
// used by one thread.
class PagedBuffer {
public:
    PagedBuffer() noexcept = default;
    ~PagedBuffer();
    PagedBuffer(const PagedBuffer&) = delete;
    PagedBuffer& operator=(const PagedBuffer&) = delete;
    PagedBuffer(PagedBuffer&& other) noexcept;
    PagedBuffer& operator=(PagedBuffer&& other) noexcept;

    char* data() noexcept { return data_; }
    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    // The bytes that can be written past size() before reserveTail() has work to do.
    std::size_t room() const noexcept { return ready_ - size_; }
    // The most bytes it has held at once since it was made or released: the memory it keeps.
    std::size_t highWater() const noexcept { return highWater_; }

    // Makes room for `more` bytes past size() and returns where they go; size() is unchanged
    // until commit(). Throws std::bad_alloc when the system has no memory to give.
    char* reserveTail(std::size_t more) { return more <= room() ? data_ + size_ : makeRoom(more); }
    // Counts `count` bytes written at the tail as part of the buffer.
    void commit(std::size_t count) noexcept {
        size_ += count;
        highWater_ = size_ > highWater_ ? size_ : highWater_;
    }
    // Appends count bytes.
    void append(const void* bytes, std::size_t count);
    // Forgets the bytes, keeps the pages.
    void clear() noexcept { size_ = 0; }
    // Gives every page back to the system.
    void release() noexcept;

private:
    char* makeRoom(std::size_t more);
    void grow(std::size_t needed);
    // Takes a large range of address space for the buffer at once; false when the system
    // refuses it (a limit on the address space), and the buffer then grows by remapping.
    bool reserve() noexcept;

    char* data_ = nullptr;
    std::size_t size_ = 0;
    // The address space the buffer holds.
    std::size_t capacity_ = 0;
    // The bytes from the start whose pages are made (never past capacity_).
    std::size_t ready_ = 0;
    std::size_t highWater_ = 0;
};

}  // namespace sqlclient
