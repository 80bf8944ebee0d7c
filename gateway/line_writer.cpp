#include "gateway/line_writer.h"

#include <sys/socket.h>

#include <cerrno>

#include "base/errno_text.h"

namespace gateway {

namespace {
constexpr std::size_t kFlushThreshold = std::size_t{64} * 1024;
}

LineWriter::LineWriter(int fd) : fd_(fd) {
    buffer_.reserve(kFlushThreshold + 4096);
}

bool LineWriter::writeLine(std::string_view line) {
    if (failed()) {
        return false;
    }
    buffer_.append(line);
    buffer_.append("\r\n");
    count_ += line.size() + 2;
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
            // The connection's send time-out (Socket::setSendTimeout): the client has taken
            // nothing for that long. Closing the connection then resets it, so that neither
            // the answer the client does not take nor the connection itself stays queued in
            // the system waiting for it.
            error_ = "the client stopped reading the answer";
            const linger reset{1, 0};
            setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace gateway
