/*
 * Cuts and cleans statement text with one small scanner. step() looks at one position and updates
 * a TextState; stateAfter, withoutLineComment, findSeparator and oneLine each loop over it and
 * differ only in what they do with a comment or a separator, so all agree on what is quoted.
 * splitPieces builds on findSeparator. trim, words and kindOf work on bytes alone and know nothing
 * of quotes or comments.
 */
#include "sql_text.h"

namespace sqlclient {
namespace {

bool isTrimmed(char c) {
    // Without the cast, bytes of 128 and above would be negative where char is signed, and
    // trimming would eat into UTF-8 characters.
    return static_cast<unsigned char>(c) <= 32;
}

bool isWordDelimiter(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

}  // namespace

std::string trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    // Text made only of such bytes moves begin up to end, so the second loop does nothing and the
    // result is empty.
    while (begin < end && isTrimmed(text[begin])) {
        ++begin;
    }
    while (end > begin && isTrimmed(text[end - 1])) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> result;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isWordDelimiter(text[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && !isWordDelimiter(text[i])) {
            ++i;
        }
        // False only when trailing delimiters ran to the end of the text; without the test they
        // would add an empty word.
        if (i > start) {
            result.emplace_back(text.substr(start, i - start));
        }
    }
    return result;
}

// The first word is taken as it stands: "SELECT 1", "select* from t" and a statement that opens
// with a comment are all Other. words() yields no empty word, so first.front() always has a
// character.
StatementKind kindOf(std::string_view statement) {
    const std::vector<std::string> all = words(statement);
    if (all.empty()) {
        return StatementKind::Other;
    }
    const std::string& first = all.front();
    if (first.front() == '$') {
        return StatementKind::Command;
    }
    return first == "select" ? StatementKind::Query : StatementKind::Other;
}

namespace {

bool startsAt(std::string_view text, std::size_t i, std::string_view what) {
    // substr shortens at the end of the text, so a lone "-" in last place does not match "--"; `i`
    // must not exceed the size.
    return text.substr(i, what.size()) == what;
}

bool isLineBreak(char c) {
    return c == '\n' || c == '\r';
}

// What the scanner met at a position.
enum class Met { Text, LineComment, Separator };

// Moves `i` past the character or pair of characters at `i` and updates the
// state; a "--" comment is reported, not skipped. A doubled quote inside a
// literal closes and reopens it at once, so toggling on every quote character
// handles '' without a special case.
Met step(std::string_view text, std::size_t& i, TextState& state) {
    const char c = text[i];
    // The open comment is tested first, then the open quote, so that quotes inside a comment and
    // comment marks inside a quote count as text.
    if (state.blockComment) {
        if (startsAt(text, i, "*/")) {
            state.blockComment = false;
            i += 2;
        } else {
            ++i;
        }
        return Met::Text;
    }
    if (state.quote != 0) {
        if (c == state.quote) {
            state.quote = 0;
        }
        ++i;
        return Met::Text;
    }
    if (c == '\'' || c == '"') {
        state.quote = c;
    } else if (startsAt(text, i, "--")) {
        // `i` stays on the first dash here, and on the ";" below. The caller has to move on
        // itself, or its loop would never end.
        return Met::LineComment;
    } else if (startsAt(text, i, "/*")) {
        state.blockComment = true;
        i += 2;
        return Met::Text;
    } else if (c == ';') {
        return Met::Separator;
    }
    ++i;
    return Met::Text;
}

std::size_t lineEnd(std::string_view text, std::size_t from) {
    while (from < text.size() && !isLineBreak(text[from])) {
        ++from;
    }
    return from;
}

}  // namespace

// TextState has no mark for an open "--" comment, so text scanned in portions should be cut at
// line breaks; the rest of a cut comment would be read as statement text.
TextState stateAfter(std::string_view text, TextState start) {
    TextState state = start;
    std::size_t i = 0;
    while (i < text.size()) {
        const Met met = step(text, i, state);
        if (met == Met::LineComment) {
            i = lineEnd(text, i);
        } else if (met == Met::Separator) {
            ++i;
        }
    }
    return state;
}

std::string_view withoutLineComment(std::string_view line, TextState start) {
    TextState state = start;
    std::size_t i = 0;
    while (i < line.size()) {
        const Met met = step(line, i, state);
        if (met == Met::LineComment) {
            return line.substr(0, i);
        }
        if (met == Met::Separator) {
            ++i;
        }
    }
    return line;
}

std::size_t findSeparator(std::string_view text, std::size_t from) {
    // The scan begins in plain state, so `from` must lie outside quotes and comments.
    TextState state;
    std::size_t i = from;
    while (i < text.size()) {
        const Met met = step(text, i, state);
        if (met == Met::Separator) {
            return i;
        }
        if (met == Met::LineComment) {
            i = lineEnd(text, i);
        }
    }
    return std::string_view::npos;
}

std::string oneLine(std::string_view statement) {
    std::string line;
    // Enough for the whole result: a line break shrinks to one blank and the rest is copied or
    // dropped.
    line.reserve(statement.size());
    TextState state;
    std::size_t i = 0;
    while (i < statement.size()) {
        const char c = statement[i];
        if (isLineBreak(c)) {
            if (state.quote != 0) {
                throw std::invalid_argument(
                    "引用符の中の改行は送れません（ゲートウェイは1つの文を1行として読みます）");
            }
            i += c == '\r' && i + 1 < statement.size() && statement[i + 1] == '\n' ? 2 : 1;
            line.push_back(' ');
            continue;
        }
        const std::size_t at = i;
        switch (step(statement, i, state)) {
            case Met::LineComment:
                // Nothing is appended and the line break is left for the next round: "a--x", line
                // feed, "b" becomes "a b".
                i = lineEnd(statement, i);
                break;
            case Met::Separator:
                // step() did not move past the ";", so without this the copied range would be
                // empty and the loop would stand still.
                ++i;
                [[fallthrough]];
            case Met::Text:
                line.append(statement.substr(at, i - at));
                break;
        }
    }
    return line;
}

std::vector<std::string> splitPieces(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = findSeparator(text, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            pieces.emplace_back(text.substr(start, end - start));
        }
        // Continues behind the separator, where the state is plain again, as findSeparator needs.
        // Pieces are not trimmed: "a;; b;" gives "a" and " b".
        start = end + 1;
    }
    return pieces;
}

}  // namespace sqlclient
