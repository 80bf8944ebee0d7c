/*
 * Cuts typed text into statements, words and single request lines by scanning bytes in order. Both
 * findSeparator and oneLine follow quoting by remembering the one quote character that is open.
 * splitPieces asks findSeparator for the next cut from just past the last one, and kindOf looks at
 * the first result of words. No state is kept between calls, and the strings returned are copies
 * that do not depend on the views passed in.
 */
#include "sql_text.h"

namespace sqlclient {
namespace {

bool isTrimmed(char c) {
    // Without the cast, a UTF-8 byte such as 0xE6 is negative where char is signed, and would be
    // trimmed as if it were a blank.
    return static_cast<unsigned char>(c) <= 32;
}

bool isWordDelimiter(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

}  // namespace

std::string trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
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
        // Trailing delimiters lead here with nothing collected. Skipping that keeps every word
        // non-empty, which kindOf needs to read a first character.
        if (i > start) {
            result.emplace_back(text.substr(start, i - start));
        }
    }
    return result;
}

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

std::size_t findSeparator(std::string_view text, std::size_t from) {
    // A doubled quote inside a literal closes and reopens it at once, so
    // toggling on every quote character handles '' without a special case.
    char openQuote = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (openQuote != 0) {
            // The other kind of quote is plain text here: in "it's;" the apostrophe opens nothing.
            if (c == openQuote) {
                openQuote = 0;
            }
        } else if (c == '\'' || c == '"') {
            openQuote = c;
        } else if (c == ';') {
            return i;
        }
    }
    return std::string_view::npos;
}

std::string oneLine(std::string_view statement) {
    std::string line;
    line.reserve(statement.size());
    char openQuote = 0;
    for (std::size_t i = 0; i < statement.size(); ++i) {
        const char c = statement[i];
        if (c == '\r' || c == '\n') {
            if (openQuote != 0) {
                throw std::invalid_argument(
                    "a line break inside a quoted text cannot be sent: the gateway reads each "
                    "statement as one line");
            }
            // CR LF is one break, so "a\r\nb" becomes "a b", while "a\n\nb" gets two blanks.
            if (c == '\r' && i + 1 < statement.size() && statement[i + 1] == '\n') {
                ++i;
            }
            line.push_back(' ');
            continue;
        }
        if (openQuote != 0) {
            if (c == openQuote) {
                openQuote = 0;
            }
        } else if (c == '\'' || c == '"') {
            openQuote = c;
        }
        line.push_back(c);
    }
    return line;
}

std::vector<std::string> splitPieces(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // A separator lies outside quotes, so each search can start afresh after it. For "a;;b" the
    // starts are 0, 2 and 3, and the run at 2 is empty. The last piece sets start to size + 1,
    // which ends the loop.
    while (start <= text.size()) {
        std::size_t end = findSeparator(text, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            pieces.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces;
}

}  // namespace sqlclient
