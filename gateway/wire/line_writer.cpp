#include "gateway/wire/line_writer.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "base/errno_text.h"
#include "base/tls_stream.h"

namespace gateway {

namespace {
constexpr std::size_t kFlushThreshold = std::size_t{64} * 1024;
}

LineWriter::LineWriter(int fd, base::TlsStream* tls) : fd_(fd), tls_(tls) {
    buffer_.reserve(kFlushThreshold + 4096);
}

bool LineWriter::writeLine(std::string_view line) {
    return write(line) && endLine();
}

bool LineWriter::write(std::string_view piece) {
    if (failed()) {
        return false;
    }
    // A piece larger than the buffer goes out in parts, so that the buffer never grows.
    while (!piece.empty()) {
        const std::size_t room =
            buffer_.size() < kFlushThreshold ? kFlushThreshold - buffer_.size() : 0;
        const std::string_view part = piece.substr(0, std::max<std::size_t>(room, 1));
        buffer_.append(part);
        count_ += part.size();
        piece.remove_prefix(part.size());
        if (buffer_.size() >= kFlushThreshold && !flush()) {
            return false;
        }
    }
    return true;
}

bool LineWriter::endLine() {
    if (failed()) {
        return false;
    }
    buffer_.append("\r\n");
    count_ += 2;
    if (buffer_.size() >= kFlushThreshold) {
        return flush();
    }
    return true;
}

bool LineWriter::flush() {
    if (failed()) {
        return false;
    }
    const bool sent = sendAll(buffer_.data(), buffer_.size());
    buffer_.clear();
    return sent;
}

bool LineWriter::sendAll(const char* data, std::size_t size) {
    if (tls_ != nullptr && size > 0 && !tls_->write(data, size)) {
        error_ = tls_->timedOut() ? "the client stopped reading the answer" : tls_->error();
        if (tls_->timedOut()) {
            const linger reset{1, 0};
            setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        return false;
    }
    if (tls_ != nullptr) {
        sent_ += size;
        return true;
    }
    while (size > 0) {
        // MSG_NOSIGNAL: a peer that went away is a failed send, not a SIGPIPE for the process.
        const ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                error_ = base::errnoText(errno);
                return false;
            }
            // The connection's send time-out (base::TcpSocket::setSendTimeout): the client has
            // taken nothing for that long. Closing the connection then resets it, so that neither
            // the answer the client does not take nor the connection itself stays queued in
            // the system waiting for it.
            error_ = "the client stopped reading the answer";
            const linger reset{1, 0};
            setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            return false;
        }
        sent_ += static_cast<std::uint64_t>(sent);
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace gateway
