#include "gateway/wire/request_line.h"

#include <array>
#include <cstddef>

#include "base/ascii_case.h"

namespace gateway {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";

std::string_view firstWord(std::string_view text) {
    return text.substr(0, text.find_first_of(kBlanks));
}
// The length of the block comment at the start of text ("/*" ... "*/"), nested ones inside
// it too where the dialect nests them; npos when it does not end.
std::size_t blockCommentLength(std::string_view text, bool nested) {
    std::size_t depth = 0;
    std::size_t at = 0;
    while (at + 1 < text.size()) {
        if (text[at] == '/' && text[at + 1] == '*' && (nested || depth == 0)) {
            ++depth;
            at += 2;
        } else if (text[at] == '*' && text[at + 1] == '/') {
            at += 2;
            if (--depth == 0) {
                return at;
            }
        } else {
            ++at;
        }
    }
    return std::string_view::npos;
}

// The length of the opening of a MariaDB executable comment at the start of text ("/*!" or
// "/*M!" and the version digits after it), or 0 when text does not start with one. A
// lower-case "m" counts too: taking a comment for code costs a refusal at most.
std::size_t executableOpeningLength(std::string_view text) {
    std::size_t length = 0;
    if (text.starts_with("/*!")) {
        length = 3;
    } else if (text.starts_with("/*M!") || text.starts_with("/*m!")) {
        length = 4;
    } else {
        return 0;
    }
    while (length < text.size() && text[length] >= '0' && text[length] <= '9') {
        ++length;
    }
    return length;
}

// text from its first word on: blanks and the dialect's comments before it skipped. An
// unterminated comment leaves nothing.
std::string_view skipBlanksAndComments(std::string_view text, RequestLine::Dialect dialect) {
    using Dialect = RequestLine::Dialect;
    for (;;) {
        const std::size_t first = text.find_first_not_of(kBlanks);
        if (first == std::string_view::npos) {
            return {};
        }
        text.remove_prefix(first);
        const bool lineComment =
            dialect == Dialect::MariaDB
                ? text.starts_with("#") ||
                      (text.starts_with("--") &&
                       (text.size() == 2 || kBlanks.find(text[2]) != std::string_view::npos))
                : text.starts_with("--");
        if (lineComment) {
            const std::size_t end = text.find('\n');
            if (end == std::string_view::npos) {
                return {};
            }
            text.remove_prefix(end + 1);
        } else if (dialect == Dialect::MariaDB && executableOpeningLength(text) > 0) {
            // The server runs what the comment holds: its text is the statement's.
            text.remove_prefix(executableOpeningLength(text));
        } else if (text.starts_with("/*")) {
            const std::size_t length = blockCommentLength(text, dialect == Dialect::PostgreSQL);
            if (length == std::string_view::npos) {
                return {};
            }
            text.remove_prefix(length);
        } else {
            return text;
        }
    }
}

bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The leading SQL word of text: letters, digits and underscores only, so that "commit;" gives
// "commit".
std::string_view wordAtStart(std::string_view text) {
    std::size_t length = 0;
    while (length < text.size() && isWordCharacter(text[length])) {
        ++length;
    }
    return text.substr(0, length);
}

}  // namespace

std::string_view RequestLine::trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

RequestLine RequestLine::parse(std::string_view line) {
    const std::string_view request = trim(line);
    if (request.empty()) {
        return {};
    }
    if (request.front() != '$') {
        return {Kind::NotARequest, {}};
    }
    return {Kind::Request, firstWord(request)};
}

bool RequestLine::endsTransaction(std::string_view sql, Dialect dialect) {
    const std::string_view text = skipBlanksAndComments(sql, dialect);
    // A text of several statements may end the transaction in any of them: whatever follows
    // the first ";" other than blanks counts as a further statement.
    const std::size_t semicolon = text.find(';');
    if (semicolon != std::string_view::npos &&
        text.find_first_not_of(kBlanks, semicolon + 1) != std::string_view::npos) {
        return true;
    }
    const std::string_view word = wordAtStart(text);
    constexpr std::array<std::string_view, 4> kEnds = {"commit", "end", "rollback", "abort"};
    for (const std::string_view end : kEnds) {
        if (base::equalsIgnoringAsciiCase(word, end)) {
            return true;
        }
    }
    return false;
}

bool RequestLine::startsWithWord(std::string_view sql, std::string_view word, Dialect dialect) {
    return base::equalsIgnoringAsciiCase(leadingWord(sql, dialect), word);
}

std::string_view RequestLine::leadingWord(std::string_view sql, Dialect dialect) {
    return wordAtStart(skipBlanksAndComments(sql, dialect));
}

bool RequestLine::holdsExecutableComment(std::string_view sql) {
    for (std::size_t at = sql.find("/*"); at != std::string_view::npos;
         at = sql.find("/*", at + 1)) {
        if (executableOpeningLength(sql.substr(at)) > 0) {
            return true;
        }
    }
    return false;
}

}  // namespace gateway
