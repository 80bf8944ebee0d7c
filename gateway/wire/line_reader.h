#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/line_splitter.h"

namespace base {
class TlsStream;
}

namespace gateway {

// LineReader reads request lines from a session connection. A line ends at LF, CR or CR LF
// (base::LineSplitter), and the end mark is not part of it. A line longer than the limit is
// consumed to its end and reported as TooLong, so that the next line starts where the peer
// meant it to; its bytes are not kept, so a peer cannot make the reader hold more than the
// limit and one read block. The block is small while the peer sends short lines (an idle
// session keeps a few KiB), larger while a read fills it, and never cleared before a read.
// It borrows the descriptor (the session owns the socket), and the
// TLS stream over it when there is one (every byte then comes through TLS, none from the socket
// itself), and is used by the session's thread only.
class LineReader {
public:
    enum class Status { Line, TooLong, Closed, TimedOut };

    LineReader(int fd, std::size_t maxLineBytes, base::TlsStream* tls = nullptr);

    // Reads the next line into line. idle bounds each wait for data; a peer that sends nothing
    // for that long gives TimedOut, and a line begun before is continued by the next call;
    // zero means no limit. deadline bounds the whole call, however the peer trickles its
    // bytes: past it, TimedOut too. Closed covers the orderly end of the stream and every
    // receive error; error() then tells which.
    Status readLine(std::string& line, std::chrono::milliseconds idle,
                    std::chrono::steady_clock::time_point deadline =
                        std::chrono::steady_clock::time_point::max());

    // The system's reason for the last Closed, or an empty text for an orderly end.
    const std::string& error() const { return error_; }
    // Bytes received from the connection, in all.
    std::uint64_t received() const { return received_; }
    // True when the bytes read ahead and not yet taken as lines begin, after any line ends,
    // with the whole line `text`: the peer sent it after the line last read.
    bool holdsLine(std::string_view text) const;

private:
    enum class Fill { Data, Closed, TimedOut };
    // Waits for the next block of bytes and reads it into block_.
    Fill fill(std::chrono::milliseconds idle);
    // Makes the block the size the last read asks for, before the next one.
    void sizeBlock();
    // Bounds the socket's receive by about waitMs (-1: no bound); false when the socket
    // refuses (the wait is then a poll).
    bool boundReceive(int waitMs);
    std::string_view unread() const { return {block_.get() + used_, size_ - used_}; }

    int fd_;
    base::TlsStream* tls_;
    std::size_t maxLineBytes_;
    base::LineSplitter splitter_;
    // The last block read (allocated without being cleared), its capacity, the bytes the
    // read gave and how many of them are split into lines already.
    std::unique_ptr<char[]> block_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::size_t used_ = 0;
    // The bytes of the line being read, unless it has grown beyond the limit (tooLong_).
    std::string pending_;
    bool tooLong_ = false;
    std::string error_;
    std::uint64_t received_ = 0;
    // The receive time-out set on the socket in ms (-1: none), or -2 before the first.
    int receiveBoundMs_ = -2;
};

}  // namespace gateway
