#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/wire/answer_layout.h"
#include "gateway/wire/line_writer.h"
#include "gateway/wire/wire_codec.h"

namespace gateway {

// AnswerWriter writes a session's answers on its connection: the count line, the body lines
// escaped by WireFormat and converted to the wire's character set, and the terminator, after
// which the answer is sent. Streamed results go through RowAnswer on top of it. After the
// first failed send every call returns false and error() holds the system's reason. It borrows
// the descriptor and the session's codec, and is used by the session's thread only.
class AnswerWriter {
public:
    AnswerWriter(int fd, WireCodec& codec, base::TlsStream* tls = nullptr);

    // A plain answer: the number of lines, then each line as text.
    bool sendPlain(const std::vector<std::string>& lines);
    // The plain answer "ERROR reason" of one line.
    bool sendError(std::string_view reason);
    // A failure in the layout its request asked for: in row layout the heading
    // "ERROR reason" and no columns, so that a client reading rows shows the one error; in
    // plain layout the same as sendError.
    bool sendFailure(std::string_view reason, AnswerLayout layout);
    // The answer of a statement without a result: in row layout a heading (the message) and
    // no columns, in plain layout the message alone.
    bool sendOutcome(std::string_view message, AnswerLayout layout);

    // The pieces of an answer, for RowAnswer. A line written as it is (count lines), ...
    bool writeRaw(std::string_view line);
    // ... a line already escaped, converted to the wire's character set, ...
    bool writeEncoded(std::string_view utf8);
    // ... or such a line in pieces, split anywhere (a character cut in two waits for its
    // rest), then its end ...
    bool writePiece(std::string_view utf8);
    bool endLine();
    // ... or lines, already escaped, each ended by CR LF but the last one, which goes on
    // (text that passes to the wire as it is goes out in one piece) ...
    bool writeLines(std::string_view utf8);
    // ... and the terminator, which sends what is buffered.
    bool endAnswer();

    // Bytes written since the last resetCount(), line ends included, as they go on the wire.
    std::size_t count() const { return writer_.count(); }
    void resetCount() { writer_.resetCount(); }
    // Bytes the connection has taken, in all.
    std::uint64_t sent() const { return writer_.sent(); }
    bool failed() const { return writer_.failed(); }
    const std::string& error() const { return writer_.error(); }

private:
    bool writeText(std::string_view text);
    // Whole characters (or the bytes left at a line's end), converted.
    bool writeConverted(std::string_view utf8);

    LineWriter writer_;
    WireCodec& codec_;
    // The first bytes of a character whose rest is in the next piece.
    std::string carry_;
};

}  // namespace gateway
