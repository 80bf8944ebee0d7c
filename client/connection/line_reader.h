#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/iconv_codec.h"
#include "base/line_splitter.h"

namespace sqlclient {

class TlsChannel;

// LineReader reads text lines from a socket descriptor that it does not own (the
// base::TcpSocket beside it does). Its reads go through base::socketCalls(), so that tests can
// make them fail or deliver data in small pieces. A line ends at LF, CR or CR LF
// (base::LineSplitter); the end mark is not part of the line, and nothing else is trimmed. A CR at
// the end of what one read delivered is remembered, so an LF that arrives with the next read is
// skipped without the reader ever waiting for it. Each wait for data lasts at most the time-out.
// Bytes of a line that a time-out interrupts are kept for the next call. Lines are converted to
// UTF-8 with the decoder, by the rules of wire_text.h. With a TLS stream over the descriptor
// (which it does not own either), every byte comes through TLS, with the same time-out. Used by
// one thread at a time.
class LineReader {
public:
    LineReader(int fd, std::chrono::milliseconds timeout, base::TextCodec decoder,
               TlsChannel* tls = nullptr);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    LineReader(LineReader&&) noexcept = default;
    LineReader& operator=(LineReader&&) noexcept = default;

    // Puts the next line, converted to UTF-8, into line and returns true; returns false at the
    // end of the stream. Throws NetError: Kind::Timeout ("Read timed out") when no byte came
    // within the time-out, Kind::Io with the system's reason when it refused the read.
    bool readLine(std::string& line);
    // The same without a copy: line views the reader's own storage and stays valid until the
    // next call.
    bool readLine(std::string_view& line);
    // Drops the buffer; any later read reports a closed stream.
    void close();
    // Splits each wait for data into slices of `every` and calls `between` after each slice
    // that brought nothing, on the reading thread, so that the caller can keep a window
    // painted or act on a cancel while the read waits; while data keeps coming, it runs once
    // a slice between two blocks. `between` may throw to end the wait. The time-out still
    // counts the whole wait.
    void setWaitSlices(std::chrono::milliseconds every, std::function<void()> between);

private:
    bool fill();
    // Waits until the socket has something to read; throws the time-out.
    void awaitReadable();
    std::string_view finish(std::string_view raw);

    int fd_;
    TlsChannel* tls_;
    std::chrono::milliseconds timeout_;
    std::chrono::milliseconds slice_{0};
    std::function<void()> between_;
    std::chrono::steady_clock::time_point lastBetween_ = std::chrono::steady_clock::now();
    base::TextCodec decoder_;
    base::LineSplitter splitter_;
    std::vector<char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    // The raw bytes of a line that runs past the buffered data.
    std::string pending_;
    // A line converted, or gathered from several reads, for the view handed out.
    std::string decoded_;
    bool ended_ = false;
    bool closed_ = false;
};

}  // namespace sqlclient
