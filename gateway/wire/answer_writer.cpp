#include "gateway/wire/answer_writer.h"

#include <fmt/format.h>

#include "gateway/wire/wire_format.h"

namespace gateway {

AnswerWriter::AnswerWriter(int fd, WireCodec& codec, base::TlsStream* tls)
    : writer_(fd, tls), codec_(codec) {}

bool AnswerWriter::writeRaw(std::string_view line) {
    return writer_.writeLine(line);
}

bool AnswerWriter::writeEncoded(std::string_view utf8) {
    return writePiece(utf8) && endLine();
}

bool AnswerWriter::writeConverted(std::string_view utf8) {
    if (codec_.passesAsItIs(utf8)) {
        return writer_.write(utf8);
    }
    return writer_.write(codec_.toWire(utf8));
}

bool AnswerWriter::writePiece(std::string_view utf8) {
    // Converted a part at a time, so that a long piece costs no copy of its whole length.
    constexpr std::size_t kPart = std::size_t{64} * 1024;
    while (!utf8.empty()) {
        std::string_view part = utf8.substr(0, kPart);
        utf8.remove_prefix(part.size());
        std::string joined;
        if (!carry_.empty()) {
            joined = std::move(carry_);
            carry_.clear();
            joined.append(part);
            part = joined;
        }
        const std::size_t whole = WireCodec::wholeCharacters(part);
        carry_.assign(part.substr(whole));
        if (!writeConverted(part.substr(0, whole))) {
            return false;
        }
    }
    return !writer_.failed();
}

bool AnswerWriter::endLine() {
    if (!carry_.empty()) {
        // A character cut short by the end of its line: its bytes go out as the wire's set
        // shows invalid text.
        const std::string rest = std::move(carry_);
        carry_.clear();
        writeConverted(rest);
    }
    return writer_.endLine();
}

bool AnswerWriter::writeLines(std::string_view utf8) {
    if (carry_.empty() && codec_.passesAsItIs(utf8)) {
        return writer_.write(utf8);
    }
    // Escaped text holds no CR or LF of its own: each CR LF ends a line.
    for (std::size_t end = utf8.find("\r\n"); end != std::string_view::npos;
         end = utf8.find("\r\n")) {
        writePiece(utf8.substr(0, end));
        endLine();
        utf8.remove_prefix(end + 2);
    }
    return writePiece(utf8);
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
    writer_.writeLine("2");
    writeText(message);
    writer_.writeLine("0");
    return endAnswer();
}

bool AnswerWriter::sendFailure(std::string_view reason, AnswerLayout layout) {
    return sendOutcome(fmt::format("ERROR {}", reason), layout);
}

}  // namespace gateway
