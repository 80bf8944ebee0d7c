// Feeds arbitrary bytes, as one request line in UTF-8, to the rules by which a session reads
// its requests, and checks what must hold of every answer: a command is a blank-free word
// that begins with "$" and lies inside the line, trimming removes exactly the blanks at either
// end, and blanks and letter case around a statement's first word do not change whether it
// ends the transaction.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/wire/request_line.h"
#include "testing/fuzz_check.h"

namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";

bool within(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

std::string upperAscii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using gateway::RequestLine;
    const std::string_view line(reinterpret_cast<const char*>(data), size);

    const std::string_view trimmed = RequestLine::trim(line);
    testsupport::fuzzCheck(within(trimmed, line));
    testsupport::fuzzCheck(RequestLine::trim(trimmed) == trimmed);
    if (!trimmed.empty()) {
        testsupport::fuzzCheck(kBlanks.find(trimmed.front()) == std::string_view::npos);
        testsupport::fuzzCheck(kBlanks.find(trimmed.back()) == std::string_view::npos);
    }
    testsupport::fuzzCheck(line.find_first_not_of(kBlanks) == std::string_view::npos ||
                           !trimmed.empty());

    const RequestLine parsed = RequestLine::parse(line);
    switch (parsed.kind) {
        case RequestLine::Kind::Blank:
            testsupport::fuzzCheck(trimmed.empty() && parsed.command.empty());
            break;
        case RequestLine::Kind::NotARequest:
            testsupport::fuzzCheck(!trimmed.empty() && trimmed.front() != '$' &&
                                   parsed.command.empty());
            break;
        case RequestLine::Kind::Request:
            testsupport::fuzzCheck(!parsed.command.empty() && parsed.command.front() == '$');
            testsupport::fuzzCheck(parsed.command.find_first_of(kBlanks) == std::string_view::npos);
            testsupport::fuzzCheck(within(parsed.command, line) &&
                                   trimmed.substr(0, parsed.command.size()) == parsed.command);
            break;
    }

    const bool ends = RequestLine::endsTransaction(line);
    testsupport::fuzzCheck(RequestLine::endsTransaction(" \t" + std::string(line)) == ends);
    testsupport::fuzzCheck(RequestLine::endsTransaction(upperAscii(line)) == ends);

    // Each dialect's first word lies within the text, and blanks before it change nothing.
    for (const RequestLine::Dialect dialect :
         {RequestLine::Dialect::Standard, RequestLine::Dialect::PostgreSQL,
          RequestLine::Dialect::MariaDB}) {
        const std::string_view word = RequestLine::leadingWord(line, dialect);
        testsupport::fuzzCheck(word.empty() || within(word, line));
        const std::string padded = " \t" + std::string(line);
        testsupport::fuzzCheck(RequestLine::leadingWord(padded, dialect) == word);
    }
    return 0;
}
