#include "gateway/request_line.h"

#include <array>
#include <cstddef>

namespace gateway {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";

std::string_view firstWord(std::string_view text) {
    return text.substr(0, text.find_first_of(kBlanks));
}

// ASCII letters only, whatever the locale: SQL keywords are ASCII.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerCase) {
    if (text.size() != lowerCase.size()) {
        return false;
    }
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != lowerCase[index]) {
            return false;
        }
    }
    return true;
}

// text from its first word on: blanks, "-- ..." line comments and "/* ... */" block comments
// before it skipped. An unterminated comment leaves nothing.
std::string_view skipBlanksAndComments(std::string_view text) {
    for (;;) {
        const std::size_t first = text.find_first_not_of(kBlanks);
        if (first == std::string_view::npos) {
            return {};
        }
        text.remove_prefix(first);
        if (text.starts_with("--")) {
            const std::size_t end = text.find('\n');
            if (end == std::string_view::npos) {
                return {};
            }
            text.remove_prefix(end + 1);
        } else if (text.starts_with("/*")) {
            const std::size_t end = text.find("*/", 2);
            if (end == std::string_view::npos) {
                return {};
            }
            text.remove_prefix(end + 2);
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
std::string_view leadingWord(std::string_view text) {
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

bool RequestLine::endsTransaction(std::string_view sql) {
    const std::string_view text = skipBlanksAndComments(sql);
    // A text of several statements may end the transaction in any of them: whatever follows
    // the first ";" other than blanks counts as a further statement.
    const std::size_t semicolon = text.find(';');
    if (semicolon != std::string_view::npos &&
        text.find_first_not_of(kBlanks, semicolon + 1) != std::string_view::npos) {
        return true;
    }
    const std::string_view word = leadingWord(text);
    constexpr std::array<std::string_view, 3> kEnds = {"commit", "end", "rollback"};
    for (const std::string_view end : kEnds) {
        if (equalsIgnoringCase(word, end)) {
            return true;
        }
    }
    return false;
}

bool RequestLine::startsWithWord(std::string_view sql, std::string_view word) {
    return equalsIgnoringCase(leadingWord(skipBlanksAndComments(sql)), word);
}

}  // namespace gateway
