#include "line_reader.h"

#include <poll.h>
#include <sys/socket.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "base/errno_text.h"
#include "base/socket_calls.h"
#include "net_error.h"
#include "tls_channel.h"
#include "wire_text.h"

namespace sqlclient {

namespace {

constexpr size_t kBufferSize = size_t{256} * 1024;

// The first CR or LF in [at, stop), or stop. One pass for both marks, sixteen bytes a step:
// an answer's lines are short, and two library searches a line (one for LF, one for a CR
// before it) cost more in calls than in bytes.
const char* findLineBreak(const char* at, const char* stop) noexcept {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    while (stop - at >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const int marks =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)));
        if (marks != 0) {
            return at + __builtin_ctz(static_cast<unsigned>(marks));
        }
        at += 16;
    }
#endif
    while (at != stop && *at != '\n' && *at != '\r') {
        ++at;
    }
    return at;
}

}  // namespace

LineReader::LineReader(int fd, std::chrono::milliseconds timeout, base::TextCodec decoder,
                       TlsChannel* tls)
    : fd_(fd), tls_(tls), timeout_(timeout), decoder_(std::move(decoder)), buffer_(kBufferSize) {}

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
    // nothing held over from the last read, nothing to convert. Everything else (a lone CR, a
    // CR that ends the buffered bytes, a line that runs past them) goes through the splitter.
    // (The splitter is only ever left waiting to drop an LF after a CR that ended the buffered
    // bytes; the buffer is then empty, and the next read goes its way.)
    if (begin_ < end_ && pending_.empty() && decoder_.isIdentity()) {
        const char* const start = buffer_.data() + begin_;
        const char* const stop = buffer_.data() + end_;
        const char* const mark = findLineBreak(start, stop);
        std::size_t markLength = 0;
        if (mark != stop && *mark == '\n') {
            markLength = 1;
        } else if (mark != stop && stop - mark >= 2 && mark[1] == '\n') {
            markLength = 2;
        }
        if (markLength > 0) {
            const auto text = static_cast<std::size_t>(mark - start);
            begin_ += text + markLength;
            line = std::string_view(start, text);
            return true;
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

void LineReader::setWaitSlices(std::chrono::milliseconds every, std::function<void()> between) {
    slice_ = every;
    between_ = std::move(between);
}

void LineReader::awaitReadable() {
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (;;) {
        const bool sliced = between_ && slice_.count() > 0;
        auto wait = std::max(std::chrono::milliseconds(0),
                             std::chrono::ceil<std::chrono::milliseconds>(
                                 deadline - std::chrono::steady_clock::now()));
        if (sliced) {
            wait = std::min(slice_, wait);
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
        if (ready > 0) {
            return;
        }
        if (ready < 0 && errno != EINTR) {
            throw NetError(NetError::Kind::Io, base::errnoText(errno));
        }
        // A signal (the console's Ctrl-C) ends a slice early, so that it is acted on at once.
        if (sliced) {
            lastBetween_ = std::chrono::steady_clock::now();
            between_();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw NetError(NetError::Kind::Timeout, "Read timed out");
        }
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
    // A long answer that keeps coming is a wait too: once a slice, between two blocks.
    if (between_ && slice_.count() > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastBetween_ >= slice_) {
            lastBetween_ = now;
            between_();
        }
    }
    if (tls_ != nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + timeout_;
        const bool sliced = between_ && slice_.count() > 0;
        for (;;) {
            std::size_t got = 0;
            const auto left = std::max(std::chrono::milliseconds(1),
                                       std::chrono::ceil<std::chrono::milliseconds>(
                                           deadline - std::chrono::steady_clock::now()));
            switch (tls_->read(buffer_.data(), buffer_.size(), got,
                               sliced ? std::min(slice_, left) : timeout_)) {
                case TlsChannel::Status::Data:
                    begin_ = 0;
                    end_ = got;
                    return true;
                case TlsChannel::Status::TimedOut:
                    if (sliced) {
                        between_();
                    }
                    if (!sliced || std::chrono::steady_clock::now() >= deadline) {
                        throw NetError(NetError::Kind::Timeout, "Read timed out");
                    }
                    continue;
                case TlsChannel::Status::Closed:
                    if (!tls_->error().empty()) {
                        throw NetError(NetError::Kind::Io, tls_->error());
                    }
                    ended_ = true;
                    return false;
            }
        }
    }
    // Take what has already arrived without waiting; only an empty socket costs a poll.
    int flags = MSG_DONTWAIT;
    for (;;) {
        ssize_t got = base::socketCalls().recv(fd_, buffer_.data(), buffer_.size(), flags);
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
        awaitReadable();
        // Data (or the end, or an error) is there now: the next recv will not block.
        flags = 0;
    }
}

}  // namespace sqlclient
