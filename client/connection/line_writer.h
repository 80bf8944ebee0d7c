#pragma once

#include <string>
#include <string_view>

#include "base/iconv_codec.h"

namespace sqlclient {

class TlsChannel;

// LineWriter writes text lines, converted to the wire's character set (by the rules of
// wire_text.h) and ended by CR LF, to a socket descriptor that it does not own. Each line is sent
// whole as soon as it is written: there is no buffering across lines. A failed send is not thrown
// but kept: the line writer swallows write errors, the session then shows as broken when its answer
// is read. With a TLS stream over the descriptor (not owned either), every byte goes through
// TLS. Used by one thread at a time.
class LineWriter {
public:
    LineWriter(int fd, base::TextCodec encoder, TlsChannel* tls = nullptr);
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;
    LineWriter(LineWriter&&) noexcept = default;
    LineWriter& operator=(LineWriter&&) noexcept = default;

    void writeLine(std::string_view text);
    // True once a send has failed or the writer is closed; the reason is in error().
    bool checkError() const noexcept { return !error_.empty(); }
    const std::string& error() const noexcept { return error_; }
    void close();

private:
    int fd_;
    TlsChannel* tls_;
    base::TextCodec encoder_;
    std::string line_;
    std::string error_;
};

}  // namespace sqlclient
