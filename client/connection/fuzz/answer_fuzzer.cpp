// Feeds bytes to the answer reader as a session's stream would bring them, without a socket:
// the socket seam's recv hands them over in pieces. The first byte chooses the wire's
// character set, how many answers are owed at the start and the size of the pieces; the rest
// is the stream. Every answer is read until the stream ends, as NetWork::Rece reads them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/iconv_codec.h"
#include "base/socket_calls.h"
#include "client/connection/answer_reader.h"
#include "client/connection/line_reader.h"
#include "client/connection/net_error.h"

using sqlclient::AnswerList;
using sqlclient::AnswerReader;
using sqlclient::LineReader;
using sqlclient::NetError;

namespace {

// The stream of the current input and how much of it each recv may deliver.
struct Stream {
    std::string_view bytes;
    std::size_t piece = 1;
};

Stream& stream() {
    static Stream current;
    return current;
}

ssize_t fakeRecv(int /*fd*/, void* buffer, std::size_t length, int /*flags*/) {
    Stream& s = stream();
    const std::size_t n = std::min({length, s.piece, s.bytes.size()});
    std::memcpy(buffer, s.bytes.data(), n);
    s.bytes.remove_prefix(n);
    // Pieces of 1, 2, ... bytes in turn, so that line ends fall on every boundary.
    s.piece = s.piece % 7 + 1;
    return static_cast<ssize_t>(n);
}

const base::ScopedSocketCalls& installSeam() {
    base::SocketCalls calls = base::SocketCalls::system();
    calls.recv = fakeRecv;
    static const base::ScopedSocketCalls scope(std::move(calls));
    return scope;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const base::ScopedSocketCalls& seam = installSeam();
    (void)seam;
    if (size == 0) {
        return 0;
    }
    const std::uint8_t setup = data[0];
    stream() = Stream{std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1),
                      static_cast<std::size_t>(setup >> 4) + 1};
    const char* charset = (setup & 1) != 0 ? "SHIFT_JIS" : "UTF-8";
    LineReader lines(-1, std::chrono::milliseconds(0),
                     base::TextCodec(base::TextCodec::Direction::ToUtf8, charset));
    AnswerReader answers;
    for (int i = 0; i <= ((setup >> 1) & 3); ++i) {
        answers.requestSent();
    }
    AnswerList body;
    for (;;) {
        try {
            answers.read(lines, body, "fuzz:1");
        } catch (const NetError& e) {
            if (e.kind() == NetError::Kind::EndOfStream) {
                break;
            }
            if (e.kind() != NetError::Kind::Format) {
                std::abort();
            }
        }
        // A body line never holds a line end, and the terminator never reaches the list.
        for (const std::string_view line : body) {
            if (line.find_first_of("\r\n") != std::string_view::npos || line == "$ENDLINE$") {
                std::abort();
            }
        }
        answers.requestSent();
    }
    return 0;
}
