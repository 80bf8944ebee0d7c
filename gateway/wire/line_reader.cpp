#include "gateway/wire/line_reader.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

#include "base/errno_text.h"
#include "base/tls_stream.h"

namespace gateway {

namespace {
// The block while the peer's reads are short, and once a read fills it.
constexpr std::size_t kSmallBlock = std::size_t{4} * 1024;
constexpr std::size_t kLargeBlock = std::size_t{64} * 1024;
}  // namespace

LineReader::LineReader(int fd, std::size_t maxLineBytes, base::TlsStream* tls)
    : fd_(fd), tls_(tls), maxLineBytes_(maxLineBytes) {}

void LineReader::sizeBlock() {
    // A read that filled the block was likely cut short by it: the next ones take more at a
    // time. A short read into the large block ends the burst, and the session goes back to
    // the small one.
    std::size_t wanted = capacity_;
    if (capacity_ == 0 || (capacity_ == kLargeBlock && size_ < kSmallBlock)) {
        wanted = kSmallBlock;
    } else if (size_ == capacity_) {
        wanted = kLargeBlock;
    }
    if (wanted != capacity_) {
        block_.reset();
        // Not cleared: a read writes the bytes before they are looked at.
        block_ = std::make_unique_for_overwrite<char[]>(wanted);
        capacity_ = wanted;
    }
    size_ = 0;
    used_ = 0;
}

bool LineReader::boundReceive(int waitMs) {
    // A wait is one recv bounded by the socket's time-out (SO_RCVTIMEO), rather than a poll
    // and a recv. The time-out is set again only when it is not a little above the wait: a
    // session's waits are mostly the same (its idle limit), and a wait that ends a few ms
    // late (at most 50) is harmless, one that ends early is not.
    int bound = -1;
    if (waitMs >= 0) {
        const int slack = std::clamp(waitMs / 100, 1, 50);
        if (receiveBoundMs_ >= waitMs && receiveBoundMs_ - waitMs <= slack) {
            return true;
        }
        bound = waitMs + slack / 2;
    } else if (receiveBoundMs_ == -1) {
        return true;
    }
    // Zero is no time-out.
    const timeval limit{bound < 0 ? 0 : bound / 1000, bound < 0 ? 0 : (bound % 1000) * 1000};
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        receiveBoundMs_ = -2;
        return false;
    }
    receiveBoundMs_ = bound;
    return true;
}

LineReader::Fill LineReader::fill(std::chrono::milliseconds idle) {
    // No limit (zero) waits for ever; a limit beyond poll's range is cut to that range.
    const int waitMs = idle.count() <= 0 ? -1
                                         : static_cast<int>(std::min<std::int64_t>(
                                               idle.count(), std::numeric_limits<int>::max()));
    if (tls_ != nullptr) {
        sizeBlock();
        std::size_t got = 0;
        const base::TlsStream::Status status =
            tls_->read(block_.get(), capacity_, got, std::chrono::milliseconds(waitMs));
        size_ = got;
        switch (status) {
            case base::TlsStream::Status::Data:
                received_ += got;
                return Fill::Data;
            case base::TlsStream::Status::TimedOut:
                return Fill::TimedOut;
            case base::TlsStream::Status::Closed:
                error_ = tls_->error();
                return Fill::Closed;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    // Whether the next wait is a poll: the socket takes no time-out, or its receive came back
    // before the wait was over (a socket that does not block).
    bool polling = !boundReceive(waitMs);
    for (;;) {
        if (polling) {
            int left = waitMs;
            if (waitMs >= 0) {
                // Rounded down, so that the poll waits out the rest at least.
                const auto waited = std::chrono::floor<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - started);
                left = static_cast<int>(std::max<std::int64_t>(waitMs - waited.count(), 0));
            }
            pollfd entry{fd_, POLLIN, 0};
            const int ready = ::poll(&entry, 1, left);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                error_ = base::errnoText(errno);
                return Fill::Closed;
            }
            if (ready == 0) {
                return Fill::TimedOut;
            }
        }
        sizeBlock();
        const ssize_t got = ::recv(fd_, block_.get(), capacity_, 0);
        size_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        if (got > 0) {
            received_ += static_cast<std::uint64_t>(got);
            return Fill::Data;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket's time-out ran out, or the socket does not block: the wait is over
            // only once its time has passed.
            if (waitMs >= 0 &&
                std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(waitMs)) {
                return Fill::TimedOut;
            }
            polling = true;
            continue;
        }
        error_ = got < 0 ? base::errnoText(errno) : std::string();
        return Fill::Closed;
    }
}

LineReader::Status LineReader::readLine(std::string& line, std::chrono::milliseconds idle,
                                        std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        std::string_view input = unread();
        while (!input.empty()) {
            const base::LineSplitter::Piece piece = splitter_.take(input);
            if (!tooLong_ && pending_.size() + piece.text.size() > maxLineBytes_) {
                // Only the end of an oversized line is still wanted.
                tooLong_ = true;
                pending_.clear();
            }
            if (!tooLong_) {
                pending_.append(piece.text);
            }
            if (piece.ended) {
                used_ = size_ - input.size();
                if (std::exchange(tooLong_, false)) {
                    return Status::TooLong;
                }
                line.swap(pending_);
                pending_.clear();
                return Status::Line;
            }
        }
        used_ = size_;
        std::chrono::milliseconds wait = idle;
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return Status::TimedOut;
            }
            wait = idle.count() > 0 ? std::min(idle, left) : left;
        }
        switch (fill(wait)) {
            case Fill::Data:
                break;
            case Fill::Closed:
                return Status::Closed;
            case Fill::TimedOut:
                return Status::TimedOut;
        }
    }
}

bool LineReader::holdsLine(std::string_view text) const {
    if (!pending_.empty() || tooLong_ || used_ >= size_) {
        return false;
    }
    std::string_view ahead = unread();
    // Line ends left from the line before, or blank lines, which a session skips anyway.
    ahead.remove_prefix(std::min(ahead.find_first_not_of("\r\n"), ahead.size()));
    return ahead.size() > text.size() && ahead.starts_with(text) &&
           (ahead[text.size()] == '\r' || ahead[text.size()] == '\n');
}

}  // namespace gateway
