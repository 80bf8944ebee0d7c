/*
 * Keeps requests and answers in step on one stream: it first drops what earlier requests left
 * behind, then collects the body of the latest answer. Its state changes only as lines are
 * consumed, so a read broken off by an exception from the line reader can be taken up again by the
 * next call.
 */
#include "answer_reader.h"

#include <string_view>

#include "base/integer_text.h"
#include "line_reader.h"
#include "net_error.h"

namespace sqlclient {

namespace {

constexpr std::string_view kTerminator = "$ENDLINE$";

}  // namespace

void AnswerReader::reset() noexcept {
    owed_ = 0;
    inBody_ = false;
    discardCurrent_ = false;
}

void AnswerReader::read(LineReader& reader, AnswerList& lines, const std::string& peer) {
    std::string_view line;
    auto next = [&] {
        if (!reader.readLine(line)) {
            reset();
            throw NetError(
                NetError::Kind::EndOfStream,
                "the gateway at " + peer + " closed the session before the end of the answer");
        }
    };
    // Answers owed to earlier requests (a read timed out on them, or none was made) would
    // otherwise be read as this request's answer.
    while (owed_ > 1 || discardCurrent_) {
        // With three answers owed, two are dropped here and the third is read below.
        do {
            next();
        } while (line != kTerminator);
        if (owed_ > 0) {
            --owed_;
        }
        inBody_ = false;
        discardCurrent_ = false;
    }
    if (!inBody_) {
        next();
        if (!base::parseInt32(line)) {
            // The answer stays counted in owed_ until the next call has skipped to its terminator.
            discardCurrent_ = true;
            throw NetError(NetError::Kind::Format, "the answer's count line \"" +
                                                       std::string(line) + "\" from " + peer +
                                                       " is not a decimal integer");
        }
        // Cleared only when a new body starts, so a resumed read keeps the lines it already has.
        lines.clear();
        inBody_ = true;
    }
    for (;;) {
        next();
        if (line == kTerminator) {
            break;
        }
        lines.push_back(line);
    }
    inBody_ = false;
    if (owed_ > 0) {
        --owed_;
    }
}

}  // namespace sqlclient
