/*
 * Builds answers as lines handed to one writer: body text is escaped by WireFormat, then converted
 * by the codec unless that passes text through, and endAnswer adds the terminator and flushes. The
 * results of the single writes are dropped on the way, because after a failed send every later
 * call fails too, so the final flush reports it.
 */
#include "gateway/answer_writer.h"

#include <fmt/format.h>

#include "gateway/wire_format.h"

namespace gateway {

AnswerWriter::AnswerWriter(int fd, WireCodec& codec) : writer_(fd), codec_(codec) {}

bool AnswerWriter::writeRaw(std::string_view line) {
    return writer_.writeLine(line);
}

bool AnswerWriter::writeEncoded(std::string_view utf8) {
    if (codec_.passThrough()) {
        return writer_.writeLine(utf8);
    }
    return writer_.writeLine(codec_.toWire(utf8));
}

bool AnswerWriter::writeText(std::string_view text) {
    return writeEncoded(WireFormat::text(text));
}

bool AnswerWriter::endAnswer() {
    writer_.writeLine(WireFormat::kTerminator);
    return writer_.flush();
}

bool AnswerWriter::sendPlain(const std::vector<std::string>& lines) {
    writer_.writeLine(std::to_string(lines.size()));
    for (const std::string& line : lines) {
        writeText(line);
    }
    return endAnswer();
}

bool AnswerWriter::sendError(std::string_view reason) {
    return sendPlain({fmt::format("ERROR {}", reason)});
}

bool AnswerWriter::sendOutcome(std::string_view message, AnswerLayout layout) {
    if (layout == AnswerLayout::Plain) {
        return sendPlain({std::string(message)});
    }
    // The count covers the body only: the heading and the column count 0, not the terminator.
    writer_.writeLine("2");
    writeText(message);
    writer_.writeLine("0");
    return endAnswer();
}

bool AnswerWriter::sendFailure(std::string_view reason, AnswerLayout layout) {
    return sendOutcome(fmt::format("ERROR {}", reason), layout);
}

}  // namespace gateway
