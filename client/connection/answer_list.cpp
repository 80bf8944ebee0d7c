/*
 * Stores lines back to back and finds each one again from the end positions. Only the low bits of
 * an end are stored; wraps_ supplies the rest, so bytes_, ends_, wraps_ and count_ must change
 * together.
 */
#include "answer_list.h"

#include <algorithm>
#include <cstring>

namespace sqlclient {

AnswerList::AnswerList(std::initializer_list<std::string_view> lines) {
    *this = lines;
}

AnswerList& AnswerList::operator=(std::initializer_list<std::string_view> lines) {
    clear();
    for (std::string_view line : lines) {
        push_back(line);
    }
    return *this;
}

std::size_t AnswerList::highOf(std::size_t i) const noexcept {
    const auto high = std::upper_bound(wraps_.begin(), wraps_.end(), i) - wraps_.begin();
    return static_cast<std::size_t>(high) << endBits_;
}

void AnswerList::pushSlow(std::string_view line) {
    // Everything that can fail comes before anything changes, so a failure leaves the list
    // as it was.
    ends_.reserveTail(sizeof(std::uint32_t));
    char* const at = bytes_.reserveTail(line.size());
    const std::size_t end = bytes_.size() + line.size();
    const std::size_t highs = end >> endBits_;
    // Reserved now so that the push_back below cannot throw.
    if (wraps_.size() < highs) {
        wraps_.reserve(highs);
    }
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (!line.empty()) {
        std::memcpy(at, line.data(), line.size());
    }
    bytes_.commit(line.size());
    const auto low = lowOf(end);
    std::memcpy(ends_.reserveTail(sizeof low), &low, sizeof low);
    ends_.commit(sizeof low);
    // A long line can pass several wraps and is then entered once for each.
    while (wraps_.size() < highs) {
        wraps_.push_back(count_);
    }
    ++count_;
}

void AnswerList::clear() noexcept {
    bytes_.clear();
    ends_.clear();
    wraps_.clear();
    count_ = 0;
}

void AnswerList::release() noexcept {
    bytes_.release();
    ends_.release();
    wraps_.clear();
    wraps_.shrink_to_fit();
    count_ = 0;
}

std::size_t AnswerList::capacityBytes() const noexcept {
    return bytes_.highWater() + ends_.highWater() + wraps_.capacity() * sizeof(std::size_t);
}

std::vector<std::string> AnswerList::toStrings() const {
    std::vector<std::string> lines;
    lines.reserve(count_);
    for (std::string_view line : *this) {
        lines.emplace_back(line);
    }
    return lines;
}

bool operator==(const AnswerList& list, const std::vector<std::string>& lines) {
    // Lists of different lengths compare unequal.
    return std::equal(list.begin(), list.end(), lines.begin(), lines.end());
}

}  // namespace sqlclient
