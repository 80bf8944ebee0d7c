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
    const std::string_view word = firstWord(trim(sql));
    constexpr std::array<std::string_view, 3> kEnds = {"commit", "end", "rollback"};
    for (const std::string_view end : kEnds) {
        if (equalsIgnoringCase(word, end)) {
            return true;
        }
    }
    return false;
}

}  // namespace gateway
