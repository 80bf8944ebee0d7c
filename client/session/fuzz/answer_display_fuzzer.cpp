// Feeds bytes to the client's answer reader as a session's stream would bring them (through
// the socket seam's recv, in pieces), and shows every answer as both faces show it: plain,
// and as rows with and without their heading, each value and message decoded from the
// gateway's escapes. The first byte chooses the wire's character set and the size of the
// pieces; the rest is the stream.
//
// What must hold: the display fails only as DisplayError; the rows shown without their heading
// are those shown with it; the plain display is each line decoded after a line feed; decoding
// never lengthens a line, and a line without a backslash is shown as it came.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/iconv_codec.h"
#include "base/socket_calls.h"
#include "client/connection/answer_reader.h"
#include "client/connection/line_reader.h"
#include "client/connection/net_error.h"
#include "client/session/answer_display.h"
#include "client/session/wire_escape.h"
#include "testing/fuzz_check.h"

using sqlclient::AnswerList;
using sqlclient::AnswerReader;
using sqlclient::DisplayError;
using sqlclient::Heading;
using sqlclient::LineReader;
using sqlclient::NetError;

namespace {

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
    s.piece = s.piece % 13 + 1;
    return static_cast<ssize_t>(n);
}

const base::ScopedSocketCalls& installSeam() {
    base::SocketCalls calls = base::SocketCalls::system();
    calls.recv = fakeRecv;
    static const base::ScopedSocketCalls scope(std::move(calls));
    return scope;
}

// The row display of `body`, or what it showed before it failed.
std::string rows(const AnswerList& body, Heading heading, bool& failed) {
    std::string text;
    failed = false;
    try {
        sqlclient::appendRows(body, heading, text);
    } catch (const DisplayError&) {
        failed = true;
    }
    return text;
}

void checkDisplays(const AnswerList& body) {
    std::string plain;
    sqlclient::appendPlain(body, plain);
    std::string expected;
    for (const std::string_view line : body) {
        const std::string decoded = sqlclient::decodeWireLine(line);
        testsupport::fuzzCheck(decoded.size() <= line.size());
        if (line.find('\\') == std::string_view::npos) {
            testsupport::fuzzCheck(decoded == line);
        }
        expected += '\n';
        expected += decoded;
    }
    testsupport::fuzzCheck(plain == expected);
    bool shownFailed = false;
    bool hiddenFailed = false;
    const std::string shown = rows(body, Heading::Shown, shownFailed);
    const std::string hidden = rows(body, Heading::Hidden, hiddenFailed);
    testsupport::fuzzCheck(shownFailed == hiddenFailed);
    testsupport::fuzzCheck(!body.empty() || shownFailed);
    if (!body.empty()) {
        // The heading is line 0, shown as every line is; hidden, the rows are the same,
        // unless the answer is a failure, whose heading is all there is to show.
        const std::string heading = "\n" + sqlclient::decodeWireLine(body[0]);
        testsupport::fuzzCheck(shown.compare(0, heading.size(), heading) == 0);
        testsupport::fuzzCheck(shown.substr(heading.size()) == hidden ||
                               (shown == hidden && body.size() == 2));
    }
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
    answers.requestSent();
    AnswerList body;
    for (;;) {
        try {
            answers.read(lines, body, "fuzz:1");
        } catch (const NetError& e) {
            if (e.kind() == NetError::Kind::EndOfStream) {
                break;
            }
            testsupport::fuzzCheck(e.kind() == NetError::Kind::Format);
        }
        checkDisplays(body);
        answers.requestSent();
    }
    return 0;
}
