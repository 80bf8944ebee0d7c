#pragma once

#include <string_view>

namespace gateway {

// RequestLine holds the rules by which a session reads the text of its requests. A request
// line is a command word beginning with "$" ("$tran1"), blanks around it ignored; whatever
// follows the word on its line is not used (a command's argument comes as a line of its own).
// Stateless; any thread.
struct RequestLine {
    enum class Kind {
        // Nothing but blanks: skipped without an answer.
        Blank,
        // Not a request: the further lines of a statement that held a line break.
        NotARequest,
        Request,
    };

    Kind kind = Kind::Blank;
    // For a request, its command word, a view into the line it was parsed from.
    std::string_view command;

    // line is the request line in UTF-8, without its line end.
    static RequestLine parse(std::string_view line);

    // text without the blanks (space, tab, CR, LF, FF, VT) at either end.
    static std::string_view trim(std::string_view text);
    // True for a statement that may end the transaction by itself in SQL: its first word,
    // after blanks and SQL comments ("-- ..." to the line end, "/* ... */"), is COMMIT, END or
    // ROLLBACK in any case, with or without a ";" after it; or the text holds more than one
    // statement (anything but blanks after a ";"), whose later ones may end it. A false
    // positive only costs the session a check that its transaction is still open.
    static bool endsTransaction(std::string_view sql);
    // True when the first word of sql, after blanks and SQL comments, is word (given in lower
    // case) in any case.
    static bool startsWithWord(std::string_view sql, std::string_view word);
};

}  // namespace gateway
