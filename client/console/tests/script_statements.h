#pragma once

// One script given to both of the client's statement readers: the console's,
// line by line as it reads piped input, and the window's, as one text in the
// lower area. Both must find the same statements; they differ by design only
// in blanks (the console trims each line and joins lines with one blank, the
// window keeps the text between its line breaks), in a comment before a
// statement's first word (dropped by the console) and in a statement that
// holds nothing but blanks (skipped by the console, the end of the run in the
// window). comparable() sets those differences aside. Header only, for the
// differential test and its fuzz target.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "client/console/console_buffer.h"
#include "client/session/sql_text.h"

namespace sqlclient::scriptstatements {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// What both readers make of a statement with a line break inside a quote: no
// request line can carry it, and both refuse it.
inline constexpr std::string_view kRefused = "(refused: a line break inside a quote)";

// kRefused for a statement of the console that keeps a line break (inside a
// quote: the console refuses to send it), else the statement.
inline std::string refusedOr(std::string statement) {
    return statement.find('\n') == std::string::npos ? statement : std::string(kRefused);
}

// The statements the console runs for `script` given on its standard input,
// in order: the lines are those std::getline gives, handed to the buffer as
// the console loop hands them; the end of the script is the end of the input.
inline std::vector<std::string> console(std::string_view script) {
    ConsoleBuffer buffer;
    std::vector<std::string> statements;
    std::size_t start = 0;
    while (start < script.size()) {
        std::size_t end = script.find('\n', start);
        if (end == std::string_view::npos) {
            end = script.size();
        }
        buffer.append(script.substr(start, end - start));
        start = end + 1;
        while (auto statement = buffer.takeStatement()) {
            statements.push_back(refusedOr(std::move(*statement)));
        }
    }
    if (auto rest = buffer.takeUnfinished()) {
        statements.push_back(refusedOr(std::move(*rest)));
    }
    return statements;
}

// The request lines the window makes of `script` as the lower area's text:
// its pieces, each trimmed and made one line. A piece that trims to nothing,
// where the window's run ends, is skipped here: the splitting is compared,
// not the run's rule. A byte order mark at the start is dropped first, as the
// console drops it from its input.
inline std::vector<std::string> window(std::string_view script) {
    if (script.starts_with(kByteOrderMark)) {
        script.remove_prefix(kByteOrderMark.size());
    }
    std::vector<std::string> statements;
    for (const std::string& piece : splitPieces(script)) {
        const std::string statement = trim(piece);
        if (!statement.empty()) {
            try {
                statements.push_back(oneLine(statement));
            } catch (const std::invalid_argument&) {
                statements.emplace_back(kRefused);
            }
        }
    }
    return statements;
}

// `statement` without the comments and blanks before its first word, every
// run of bytes of code 32 or below made one blank, and trimmed.
inline std::string comparable(std::string_view statement) {
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::size_t i = 0;
    while (true) {
        while (i < statement.size() && blank(statement[i])) {
            ++i;
        }
        if (statement.substr(i, 2) != "/*") {
            break;
        }
        const std::size_t end = statement.find("*/", i + 2);
        if (end == std::string_view::npos) {
            break;
        }
        i = end + 2;
    }
    std::string result;
    for (; i < statement.size(); ++i) {
        if (!blank(statement[i])) {
            result.push_back(statement[i]);
        } else if (!result.empty() && result.back() != ' ') {
            result.push_back(' ');
        }
    }
    if (!result.empty() && result.back() == ' ') {
        result.pop_back();
    }
    return result;
}

// comparable() of each statement, those that become empty left out.
inline std::vector<std::string> comparable(const std::vector<std::string>& statements) {
    std::vector<std::string> result;
    for (const std::string& statement : statements) {
        std::string shown = comparable(statement);
        if (!shown.empty()) {
            result.push_back(std::move(shown));
        }
    }
    return result;
}

}  // namespace sqlclient::scriptstatements
