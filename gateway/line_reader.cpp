/*
 * Cuts the byte stream of a socket into lines and keeps what arrives beyond the current line for
 * the next call. readLine() searches the buffer from start_ for an end mark and calls fill() for
 * another block when it finds none. start_ and skipLf_ carry the position over between calls, so
 * lines that arrive together are handed out one per call without another read.
 */
#include "gateway/line_reader.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "gateway/system_error.h"

namespace gateway {

namespace {
constexpr std::size_t kReadBlock = std::size_t{64} * 1024;
}

LineReader::LineReader(int fd, std::size_t maxLineBytes) : fd_(fd), maxLineBytes_(maxLineBytes) {}

LineReader::Fill LineReader::fill(std::chrono::milliseconds idle) {
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    // No limit (zero) waits for ever; a limit beyond poll's range is cut to that range.
    const int waitMs = idle.count() <= 0 ? -1
                                         : static_cast<int>(std::min<std::int64_t>(
                                               idle.count(), std::numeric_limits<int>::max()));
    for (;;) {
        pollfd entry{fd_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, waitMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            error_ = systemReason(errno);
            return Fill::Closed;
        }
        if (ready == 0) {
            return Fill::TimedOut;
        }
        const std::size_t old = buffer_.size();
        buffer_.resize(old + kReadBlock);
        const ssize_t got = ::recv(fd_, buffer_.data() + old, kReadBlock, 0);
        // Cuts the block back to what arrived, on failure too, or the zeros from resize() would be
        // read as line data.
        buffer_.resize(old + (got > 0 ? static_cast<std::size_t>(got) : 0));
        if (got > 0) {
            return Fill::Data;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        error_ = got < 0 ? systemReason(errno) : std::string();
        return Fill::Closed;
    }
}

LineReader::Status LineReader::readLine(std::string& line, std::chrono::milliseconds idle) {
    bool tooLong = false;
    // Counts bytes already searched, relative to start_; it stays valid when fill() moves the
    // unread rest to the front.
    std::size_t scanned = 0;
    for (;;) {
        // The line was returned at its CR without waiting, so the LF may come in a later read; the
        // flag stays set until there is a byte to look at.
        if (skipLf_ && start_ < buffer_.size()) {
            if (buffer_[start_] == '\n') {
                ++start_;
            }
            skipLf_ = false;
        }
        const char* begin = buffer_.data() + start_;
        const std::size_t available = buffer_.size() - start_;
        std::size_t end = scanned;
        while (end < available && begin[end] != '\n' && begin[end] != '\r') {
            ++end;
        }
        if (end < available) {
            // With a limit of 10, a 10-byte line passes and an 11-byte one is TooLong, leaving the
            // caller's line unchanged.
            if (!tooLong && end <= maxLineBytes_) {
                line.assign(begin, end);
            }
            skipLf_ = begin[end] == '\r';
            start_ += end + 1;
            return tooLong || end > maxLineBytes_ ? Status::TooLong : Status::Line;
        }
        if (available > maxLineBytes_) {
            // Drop what was read of an oversized line: only its end is still wanted.
            tooLong = true;
            start_ = buffer_.size();
            scanned = 0;
        } else {
            scanned = available;
        }
        switch (fill(idle)) {
            case Fill::Data:
                break;
            case Fill::Closed:
                return Status::Closed;
            case Fill::TimedOut:
                return Status::TimedOut;
        }
    }
}

}  // namespace gateway
