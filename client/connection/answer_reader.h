#pragma once

#include <string>

#include "answer_list.h"

namespace sqlclient {

class LineReader;

// AnswerReader reads the gateway's answers off a session's line stream. An answer is a count
// line (a decimal integer whose value is not used), its body lines, and the "$ENDLINE$"
// terminator line. The reader counts the answers the session is owed, so that an answer a
// time-out left unread is not taken for a later request's answer. Owned by NetWork, one per
// session; used by one thread at a time.
class AnswerReader {
public:
    // A request went out: one more answer is owed.
    void requestSent() noexcept { ++owed_; }
    // A new session, or one whose stream has ended: nothing is owed.
    void reset() noexcept;
    // Answers requested and not yet read to their terminator.
    int owed() const noexcept { return owed_; }

    // Reads the answer to the latest request into lines (its body lines, in order), after
    // reading and dropping the answers still owed to earlier requests. Throws what
    // LineReader::readLine throws; after a time-out the next call goes on with the same answer
    // while it is the only one owed (the lines read stay in lines). Throws NetError with
    // Kind::EndOfStream when the stream ends before the terminator (the reader is then reset)
    // and Kind::Format when the count line is not a decimal integer (that answer is dropped up
    // to its terminator by the next call). peer names the gateway in those descriptions.
    void read(LineReader& reader, AnswerList& lines, const std::string& peer);

private:
    int owed_ = 0;
    // True when the oldest owed answer's count line has been read (a read timed out in its
    // body), so reading it goes on with body lines.
    bool inBody_ = false;
    // True when the oldest owed answer had a count line that did not parse: its remaining
    // lines, up to the terminator, belong to no request.
    bool discardCurrent_ = false;
};

}  // namespace sqlclient
