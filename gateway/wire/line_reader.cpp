#include "gateway/wire/line_reader.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "base/errno_text.h"
#include "base/tls_stream.h"

namespace gateway {

namespace {
constexpr std::size_t kReadBlock = std::size_t{64} * 1024;
}

LineReader::LineReader(int fd, std::size_t maxLineBytes, base::TlsStream* tls)
    : fd_(fd), tls_(tls), maxLineBytes_(maxLineBytes) {}

LineReader::Fill LineReader::fill(std::chrono::milliseconds idle) {
    // No limit (zero) waits for ever; a limit beyond poll's range is cut to that range.
    const int waitMs = idle.count() <= 0 ? -1
                                         : static_cast<int>(std::min<std::int64_t>(
                                               idle.count(), std::numeric_limits<int>::max()));
    if (tls_ != nullptr) {
        block_.resize(kReadBlock);
        std::size_t got = 0;
        const base::TlsStream::Status status =
            tls_->read(block_.data(), kReadBlock, got, std::chrono::milliseconds(waitMs));
        block_.resize(got);
        used_ = 0;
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
    for (;;) {
        pollfd entry{fd_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, waitMs);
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
        block_.resize(kReadBlock);
        const ssize_t got = ::recv(fd_, block_.data(), kReadBlock, 0);
        block_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        used_ = 0;
        if (got > 0) {
            received_ += static_cast<std::uint64_t>(got);
            return Fill::Data;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        error_ = got < 0 ? base::errnoText(errno) : std::string();
        return Fill::Closed;
    }
}

LineReader::Status LineReader::readLine(std::string& line, std::chrono::milliseconds idle,
                                        std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        std::string_view input(block_);
        input.remove_prefix(used_);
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
                used_ = block_.size() - input.size();
                if (std::exchange(tooLong_, false)) {
                    return Status::TooLong;
                }
                line.swap(pending_);
                pending_.clear();
                return Status::Line;
            }
        }
        used_ = block_.size();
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
    if (!pending_.empty() || tooLong_ || used_ >= block_.size()) {
        return false;
    }
    std::string_view ahead(block_);
    ahead.remove_prefix(used_);
    // Line ends left from the line before, or blank lines, which a session skips anyway.
    ahead.remove_prefix(std::min(ahead.find_first_not_of("\r\n"), ahead.size()));
    return ahead.size() > text.size() && ahead.starts_with(text) &&
           (ahead[text.size()] == '\r' || ahead[text.size()] == '\n');
}

}  // namespace gateway
