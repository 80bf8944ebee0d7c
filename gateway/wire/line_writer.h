#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {
class TlsStream;
}

namespace gateway {

// LineWriter writes answer lines, each ended by CR LF, on a session connection. Lines collect
// in a bounded buffer that is sent when it fills and at each flush(), so a long answer streams
// in constant memory. After the first send failure every call returns false and error() holds
// the system's reason. A send bounded by the connection's send time-out that runs out counts
// as a failure too. It borrows the descriptor, and the TLS stream over it when there is one
// (every byte then goes through TLS), and is used by the session's thread only.
class LineWriter {
public:
    explicit LineWriter(int fd, base::TlsStream* tls = nullptr);

    bool writeLine(std::string_view line);
    // A line in pieces: text of the current line, then its end.
    bool write(std::string_view piece);
    bool endLine();
    bool flush();
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    // Bytes handed to writeLine since the last resetCount(), line ends included.
    std::size_t count() const { return count_; }
    void resetCount() { count_ = 0; }
    // Bytes the connection has taken, in all.
    std::uint64_t sent() const { return sent_; }

private:
    bool sendAll(const char* data, std::size_t size);

    int fd_;
    base::TlsStream* tls_;
    std::string buffer_;
    std::size_t count_ = 0;
    std::uint64_t sent_ = 0;
    std::string error_;
};

}  // namespace gateway
