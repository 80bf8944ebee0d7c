/*
 * Finds the first line that begins with a key and returns its trimmed value in UTF-8, from bytes
 * in memory or from a file. Both routes convert the key to the locale's set once, then pass lines
 * to valueOfLine until it returns a value; an empty value also ends the search.
 */
#include "line_lookup.h"

#include "base/line_splitter.h"
#include "locale_text.h"

namespace engine::lineLookup {

namespace {

// Removes leading and trailing blanks and control characters (every byte up to
// the space; in UTF-8 these are whole characters).
std::string trimmed(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    // Without the cast, where char is signed, bytes from 0x80 up would be negative and trimmed as
    // blanks.
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') {
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

}  // namespace

std::optional<std::string> valueOf(std::string_view bytes, const std::string& key,
                                   Separator separator) {
    const std::string localeKey = localeText::toLocale(key);
    for (const std::string_view line : base::splitLines(bytes)) {
        if (auto value = valueOfLine(line, localeKey, separator)) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> valueOfLine(std::string_view line, std::string_view localeKey,
                                       Separator separator) {
    if (!line.starts_with(localeKey)) {
        return std::nullopt;
    }
    const std::string text = localeText::fromLocale(std::string(line));
    const std::string_view mark = separator == Separator::Equals ? "=" : ": ";
    // The key must itself contain the mark, otherwise find gives npos and the offset below wraps
    // round. Only the first mark separates: "IE=a=b" gives "a=b".
    const size_t at = text.find(mark);
    return trimmed(std::string_view(text).substr(at + mark.size()));
}

std::optional<std::string> valueInFile(const std::string& path, const std::string& key,
                                       Separator separator) {
    const std::string localeKey = localeText::toLocale(key);
    std::optional<std::string> value;
    const textFile::ReadResult result = textFile::readLines(path, [&](std::string_view line) {
        value = valueOfLine(line, localeKey, separator);
        // True stops the reading at this line, so a later line with the same key cannot replace
        // the value.
        return value.has_value();
    });
    if (result.status != textFile::ReadResult::Status::Read) {
        throw ReadFailure{result.status, result.error, result.reason};
    }
    return value;
}

}  // namespace engine::lineLookup
