#include "line_reader.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "net_error.h"
#include "socket_calls.h"

namespace {

constexpr size_t kBufferSize = 64 * 1024;

}  // namespace

LineReader::LineReader(int fd, std::chrono::milliseconds timeout, TextCodec decoder)
    : fd_(fd), timeout_(timeout), decoder_(std::move(decoder)), buffer_(kBufferSize) {}

bool LineReader::readLine(std::string& line) {
    line.clear();
    for (;;) {
        if (begin_ == end_ && !fill()) {
            if (pending_.empty()) {
                return false;
            }
            // The stream ended inside a line: that line still counts.
            decoder_.convert(pending_, line);
            pending_.clear();
            return true;
        }
        if (skipLf_) {
            skipLf_ = false;
            if (buffer_[begin_] == '\n') {
                ++begin_;
                continue;
            }
        }
        const char* start = buffer_.data() + begin_;
        const size_t available = end_ - begin_;
        const char* lf = static_cast<const char*>(std::memchr(start, '\n', available));
        const size_t searchLength = lf != nullptr ? static_cast<size_t>(lf - start) : available;
        const char* cr = static_cast<const char*>(std::memchr(start, '\r', searchLength));
        const char* mark = cr != nullptr ? cr : lf;
        if (mark == nullptr) {
            pending_.append(start, available);
            begin_ = end_;
            continue;
        }
        std::string_view piece(start, static_cast<size_t>(mark - start));
        if (pending_.empty()) {
            decoder_.convert(piece, line);
        } else {
            pending_.append(piece);
            decoder_.convert(pending_, line);
            pending_.clear();
        }
        begin_ += static_cast<size_t>(mark - start) + 1;
        skipLf_ = *mark == '\r';
        return true;
    }
}

void LineReader::close() {
    closed_ = true;
    std::vector<char>().swap(buffer_);
    begin_ = end_ = 0;
    pending_.clear();
}

bool LineReader::fill() {
    if (closed_) {
        throw NetError(NetError::Kind::Io, "the stream is closed");
    }
    if (ended_) {
        return false;
    }
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(timeout_.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            throw NetError(NetError::Kind::Io, std::strerror(errno));
        }
        if (ready == 0) {
            throw NetError(NetError::Kind::Timeout, "Read timed out");
        }
        ssize_t got = socketCalls().recv(fd_, buffer_.data(), buffer_.size(), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw NetError(NetError::Kind::Io, std::strerror(errno));
        }
        if (got == 0) {
            ended_ = true;
            return false;
        }
        begin_ = 0;
        end_ = static_cast<size_t>(got);
        return true;
    }
}
