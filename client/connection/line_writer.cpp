/*
 * Each line is encoded into line_ and sent in full over TLS or the plain socket, and the first
 * failure stays in error_, turning every later writeLine into a no-op.
 */
#include "line_writer.h"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "base/errno_text.h"
#include "base/socket_calls.h"
#include "tls_channel.h"
#include "wire_text.h"

namespace sqlclient {

LineWriter::LineWriter(int fd, base::TextCodec encoder, TlsChannel* tls)
    : fd_(fd), tls_(tls), encoder_(std::move(encoder)) {}

void LineWriter::writeLine(std::string_view text) {
    if (checkError()) {
        return;
    }
    line_.clear();
    encodeForWire(encoder_, text, line_);
    line_ += "\r\n";
    const char* data = line_.data();
    size_t left = line_.size();
    if (tls_ != nullptr) {
        if (!tls_->write(data, left)) {
            error_ = "cannot write: " + tls_->error();
        }
        return;
    }
    // send may take only part: if 4 of 10 bytes go, the next pass starts at data + 4 with left 6.
    while (left > 0) {
        // MSG_NOSIGNAL: a peer that has gone away must give an error here, not end the process.
        ssize_t sent = base::socketCalls().send(fd_, data, left, MSG_NOSIGNAL);
        // A signal interrupted the call before any byte went out, so the same range is retried.
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0) {
            error_ = std::string("cannot write: ") + base::errnoText(errno);
            return;
        }
        data += sent;
        left -= static_cast<size_t>(sent);
    }
}

void LineWriter::close() {
    // An earlier send failure keeps its more specific reason.
    if (error_.empty()) {
        error_ = "cannot write: the stream is closed";
    }
}

}  // namespace sqlclient
