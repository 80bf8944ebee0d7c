#include "paged_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace sqlclient {

namespace {

constexpr std::size_t kFirstCapacity = std::size_t{64} * 1024;
// How far ahead of the writes pages are made.
constexpr std::size_t kStep = std::size_t{1024} * 1024;
// The address space a buffer takes at once; only a larger answer has to move it.
constexpr std::size_t kReservation = std::size_t{8} * 1024 * 1024 * 1024;
// Past its first 2 MiB the buffer is in huge pages: a large answer then costs the system one
// page to find, zero, charge and map per 2 MiB instead of one per 4 KiB, which is most of the
// price of fresh memory. This is the huge page of x86-64 (elsewhere the advice still takes the
// pages it can). Measured on a virtual machine, a fresh list of a million lines is made in
// about half the time on average (13 against 29 ms at the median); there a huge page the host
// has to give back to the guest first now and then costs a few milliseconds more, so that an
// odd fresh list takes up to about 100 ms where small pages kept to about 40.
constexpr std::size_t kHugePage = std::size_t{2} * 1024 * 1024;

}  // namespace

PagedBuffer::~PagedBuffer() {
    release();
}

PagedBuffer::PagedBuffer(PagedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      ready_(std::exchange(other.ready_, 0)),
      highWater_(std::exchange(other.highWater_, 0)) {}

PagedBuffer& PagedBuffer::operator=(PagedBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        ready_ = std::exchange(other.ready_, 0);
        highWater_ = std::exchange(other.highWater_, 0);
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
    ready_ = 0;
    highWater_ = 0;
}

char* PagedBuffer::makeRoom(std::size_t more) {
    if (more > capacity_ - size_) {
        if (more > static_cast<std::size_t>(-1) / 2 - size_) {
            throw std::bad_alloc();
        }
        grow(size_ + more);
    }
    // The pages up to a step past the bytes asked for are made in one call: a page fault per
    // page costs several times more. A system without that call makes them one by one as
    // they are written, which is as correct.
    const std::size_t wanted = std::min(capacity_, (size_ + more + kStep) / kStep * kStep);
    if (wanted > ready_) {
#ifdef MADV_POPULATE_WRITE
        ::madvise(data_ + ready_, wanted - ready_, MADV_POPULATE_WRITE);
#endif
        ready_ = wanted;
    }
    return data_ + size_;
}

void PagedBuffer::append(const void* bytes, std::size_t count) {
    if (count == 0) {
        return;
    }
    std::memcpy(reserveTail(count), bytes, count);
    commit(count);
}

void PagedBuffer::grow(std::size_t needed) {
    if (data_ == nullptr && needed <= kReservation && reserve()) {
        return;
    }
    // Doubling keeps the number of remappings logarithmic; the pages past the end that are
    // never written are never made resident.
    std::size_t capacity = std::max(capacity_, kFirstCapacity);
    while (capacity < needed) {
        capacity *= 2;
    }
    void* moved = data_ == nullptr ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) {
        throw std::bad_alloc();
    }
    data_ = static_cast<char*>(moved);
    capacity_ = capacity;
}

bool PagedBuffer::reserve() noexcept {
    // Address space only: no page exists until it is written, and the system does not count
    // the range against its memory. It is taken a huge page larger, to be trimmed to where it
    // should start.
    void* range = ::mmap(nullptr, kReservation + kHugePage, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) {
        return false;
    }
    // The buffer starts one small page past a huge-page boundary. The huge pages that the
    // advice below asks for must lie whole inside the range, so the first bytes, up to the
    // next boundary, stay in small pages: a small answer keeps no more memory than it uses. The
    // range stays one mapping with one advice all along, which growing it past its size by
    // remapping needs.
    auto* const base = static_cast<char*>(range);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(base) % kHugePage;
    const std::size_t lead = (kHugePage + page - misalignment) % kHugePage;
    if (lead > 0) {
        ::munmap(base, lead);
    }
    ::munmap(base + lead + kReservation, kHugePage - lead);
    data_ = base + lead;
    capacity_ = kReservation;
#ifdef MADV_HUGEPAGE
    // A system that has huge pages switched off refuses the advice, and the buffer stays in
    // small pages, as correct.
    ::madvise(data_, kReservation, MADV_HUGEPAGE);
#endif
    return true;
}

}  // namespace sqlclient
