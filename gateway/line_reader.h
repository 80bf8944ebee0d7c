#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace gateway {

// LineReader reads request lines from a session connection. A line ends at LF, CR or CR LF,
// and the end mark is not part of it. A line longer than the limit is consumed to its end and
// reported as TooLong, so that the next line starts where the peer meant it to. It borrows the
// descriptor (the session owns the socket) and is used by the session's thread only.
class LineReader {
public:
    enum class Status { Line, TooLong, Closed, TimedOut };

    LineReader(int fd, std::size_t maxLineBytes);

    // Reads the next line into line. idle bounds each wait for data; a peer that sends nothing
    // for that long gives TimedOut; zero means no limit. Closed covers the orderly end of the
    // stream and every receive error; error() then tells which.
    Status readLine(std::string& line, std::chrono::milliseconds idle);

    // The system's reason for the last Closed, or an empty text for an orderly end.
    const std::string& error() const { return error_; }

private:
    enum class Fill { Data, Closed, TimedOut };
    Fill fill(std::chrono::milliseconds idle);

    int fd_;
    std::size_t maxLineBytes_;
    std::string buffer_;
    std::size_t start_ = 0;
    // A CR ended the previous line: an LF right after it belongs to that line end.
    bool skipLf_ = false;
    std::string error_;
};

}  // namespace gateway
