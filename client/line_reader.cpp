#include "line_reader.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/errno_text.h"
#include "net_error.h"
#include "socket_calls.h"
#include "wire_text.h"

namespace {

constexpr size_t kBufferSize = size_t{256} * 1024;

}  // namespace

LineReader::LineReader(int fd, std::chrono::milliseconds timeout, base::TextCodec decoder)
    : fd_(fd), timeout_(timeout), decoder_(std::move(decoder)), buffer_(kBufferSize) {}

bool LineReader::readLine(std::string& line) {
    std::string_view view;
    if (!readLine(view)) {
        line.clear();
        return false;
    }
    line.assign(view);
    return true;
}

bool LineReader::readLine(std::string_view& line) {
    // The common case the short way: a whole line in the buffer that ends in LF or CR LF,
    // nothing held over from the last read, nothing to convert. Everything else goes through
    // the splitter. (The splitter is only ever left waiting to drop an LF after a CR that
    // ended the buffered bytes; the buffer is then empty, and the next read goes its way.)
    if (begin_ < end_ && pending_.empty() && decoder_.isIdentity()) {
        const char* const start = buffer_.data() + begin_;
        const auto* lf = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
        if (lf != nullptr) {
            const auto length = static_cast<std::size_t>(lf - start);
            const std::size_t text = length > 0 && lf[-1] == '\r' ? length - 1 : length;
            if (std::memchr(start, '\r', text) == nullptr) {
                begin_ += length + 1;
                line = std::string_view(start, text);
                return true;
            }
        }
    }
    for (;;) {
        if (begin_ == end_ && !fill()) {
            if (pending_.empty()) {
                return false;
            }
            // The stream ended inside a line: that line still counts.
            line = finish(pending_);
            pending_.clear();
            return true;
        }
        std::string_view input(buffer_.data() + begin_, end_ - begin_);
        const base::LineSplitter::Piece piece = splitter_.take(input);
        begin_ = end_ - input.size();
        if (!piece.ended) {
            pending_.append(piece.text);
            continue;
        }
        if (pending_.empty()) {
            line = finish(piece.text);
        } else {
            pending_.append(piece.text);
            line = finish(pending_);
            pending_.clear();
        }
        return true;
    }
}

std::string_view LineReader::finish(std::string_view raw) {
    if (decoder_.isIdentity()) {
        if (raw.data() == pending_.data()) {
            // pending_ is emptied at once; hand out a copy that lives until the next call.
            decoded_.assign(raw);
            return decoded_;
        }
        return raw;
    }
    decoded_.clear();
    decodeFromWire(decoder_, raw, decoded_);
    return decoded_;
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
    // Take what has already arrived without waiting; only an empty socket costs a poll.
    int flags = MSG_DONTWAIT;
    for (;;) {
        ssize_t got = socketCalls().recv(fd_, buffer_.data(), buffer_.size(), flags);
        if (got > 0) {
            begin_ = 0;
            end_ = static_cast<size_t>(got);
            return true;
        }
        if (got == 0) {
            ended_ = true;
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            throw NetError(NetError::Kind::Io, base::errnoText(errno));
        }
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(timeout_.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            throw NetError(NetError::Kind::Io, base::errnoText(errno));
        }
        if (ready == 0) {
            throw NetError(NetError::Kind::Timeout, "Read timed out");
        }
        // Data (or the end, or an error) is there now: the next recv will not block.
        flags = 0;
    }
}
