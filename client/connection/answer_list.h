#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "paged_buffer.h"

namespace sqlclient {

// AnswerList is the answer list of NetWork (get_list): the text lines of one answer, in
// arrival order. The lines are stored packed, their bytes one after the other in one growing
// buffer and their end positions in another, so that a line costs its bytes and four more; a
// cleared list keeps its memory for the next answer. Lines are read as std::string_view, valid
// until the list is next changed. Owned by its NetWork; used by one thread at a time.
class AnswerList {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        const_iterator(const AnswerList* list, std::size_t index) : list_(list), index_(index) {}

        std::string_view operator*() const { return (*list_)[index_]; }
        std::string_view operator[](difference_type n) const {
            return (*list_)[index_ + static_cast<std::size_t>(n)];
        }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        const_iterator& operator--() {
            --index_;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator before = *this;
            --index_;
            return before;
        }
        const_iterator& operator+=(difference_type n) {
            index_ += static_cast<std::size_t>(n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            index_ -= static_cast<std::size_t>(n);
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.index_ == b.index_;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
            return a.index_ <=> b.index_;
        }

    private:
        const AnswerList* list_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;
    using value_type = std::string_view;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;
    using const_reference = std::string_view;

    AnswerList() = default;
    // A list whose line ends keep endBits bits (1 to 32) in place of 32, so that the wrap of
    // the stored ends, which the ordinary list meets past 4 GiB, comes after 2^endBits bytes:
    // for tests.
    explicit AnswerList(unsigned endBits) noexcept : endBits_(endBits) {}
    AnswerList(std::initializer_list<std::string_view> lines);
    AnswerList& operator=(std::initializer_list<std::string_view> lines);
    AnswerList(const AnswerList&) = delete;
    AnswerList& operator=(const AnswerList&) = delete;
    AnswerList(AnswerList&&) noexcept = default;
    AnswerList& operator=(AnswerList&&) noexcept = default;
    ~AnswerList() = default;

    bool empty() const noexcept { return count_ == 0; }
    std::size_t size() const noexcept { return count_; }
    // Line i; i must be below size().
    std::string_view operator[](std::size_t i) const noexcept {
        const std::size_t begin = i == 0 ? 0 : endOf(i - 1);
        return {bytes_.data() + begin, endOf(i) - begin};
    }
    std::string_view front() const noexcept { return (*this)[0]; }
    std::string_view back() const noexcept { return (*this)[count_ - 1]; }
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, count_}; }

    // Appends one line. Throws std::bad_alloc when the memory runs out.
    void push_back(std::string_view line) {
        // Nearly every line fits the room already there; the rest take the long way.
        const std::size_t end = bytes_.size() + line.size();
        if (line.size() <= bytes_.room() && ends_.room() >= sizeof(std::uint32_t) &&
            (end >> endBits_) == wraps_.size()) {
            if (!line.empty()) {
                std::memcpy(bytes_.data() + bytes_.size(), line.data(), line.size());
            }
            bytes_.commit(line.size());
            const auto low = lowOf(end);
            std::memcpy(ends_.data() + ends_.size(), &low, sizeof low);
            ends_.commit(sizeof low);
            ++count_;
            return;
        }
        pushSlow(line);
    }
    void emplace_back(std::string_view line) { push_back(line); }
    // Removes every line; the memory stays for the next answer.
    void clear() noexcept;
    // Removes every line and gives the memory back.
    void release() noexcept;
    // The bytes of memory the list keeps: the most its lines have taken at once.
    std::size_t capacityBytes() const noexcept;

    // The lines as separate strings, for callers that keep them past the next answer.
    std::vector<std::string> toStrings() const;

private:
    static constexpr unsigned kEndBits = 32;

    // The stored part of the end position end: its low endBits_ bits.
    std::uint32_t lowOf(std::size_t end) const noexcept {
        return static_cast<std::uint32_t>(end & ((std::size_t{1} << endBits_) - 1));
    }
    void pushSlow(std::string_view line);
    std::size_t endOf(std::size_t i) const noexcept {
        std::uint32_t low = 0;
        std::memcpy(&low, ends_.data() + i * sizeof low, sizeof low);
        return wraps_.empty() ? low : low + highOf(i);
    }
    // The high bits of line i's end, for a list past 2^endBits_ bytes (4 GiB).
    std::size_t highOf(std::size_t i) const noexcept;

    PagedBuffer bytes_;
    // The low endBits_ bits of each line's end position in bytes_.
    PagedBuffer ends_;
    // The first line whose end lies at or past each further 2^endBits_ bytes (4 GiB) of bytes_
    // (empty for every list smaller than that): the end's high bits.
    std::vector<std::size_t> wraps_;
    std::size_t count_ = 0;
    unsigned endBits_ = kEndBits;
};

bool operator==(const AnswerList& list, const std::vector<std::string>& lines);

}  // namespace sqlclient
