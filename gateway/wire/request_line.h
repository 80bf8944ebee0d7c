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

    // Whose comments the text follows. Standard SQL: "-- ..." to the line end and "/* ... */".
    // PostgreSQL: block comments nest, so "/* /* */ */" is one comment. MariaDB: "#" also
    // begins a line comment, "--" does only when a blank follows it, and an executable comment
    // ("/*! ... */", "/*!50700 ... */", "/*M! ... */", "/*M!100500 ... */") is no comment at
    // all: the server runs its text, which therefore counts as the statement's own.
    enum class Dialect { Standard, PostgreSQL, MariaDB };

    Kind kind = Kind::Blank;
    // For a request, its command word, a view into the line it was parsed from.
    std::string_view command;

    // line is the request line in UTF-8, without its line end.
    static RequestLine parse(std::string_view line);

    // text without the blanks (space, tab, CR, LF, FF, VT) at either end.
    static std::string_view trim(std::string_view text);
    // True for a text that a session may pass on: one without a NUL byte. Everything after a
    // NUL byte would be lost on the way to the database, which could turn a harmless
    // statement into a different one.
    static bool passable(std::string_view text) {
        return text.find('\0') == std::string_view::npos;
    }
    // True for a statement that may end the transaction by itself in SQL: its first word,
    // after blanks and the dialect's comments, is COMMIT, END, ROLLBACK or ABORT in any case,
    // with or without a ";" after it; or the text holds more than one statement (anything but
    // blanks after a ";"), whose later ones may end it. A false positive only costs the
    // session a check that its transaction is still open; a false negative must cost nothing
    // either, so no promise rests on this alone (the database says what its state is).
    static bool endsTransaction(std::string_view sql, Dialect dialect = Dialect::Standard);
    // True when the first word of sql, after blanks and the dialect's comments, is word (given
    // in lower case) in any case.
    static bool startsWithWord(std::string_view sql, std::string_view word,
                               Dialect dialect = Dialect::Standard);
    // The first word of sql (letters, digits, "_") after blanks and the dialect's comments, as
    // written; empty when something else comes first or nothing does.
    static std::string_view leadingWord(std::string_view sql, Dialect dialect);
    // True when sql holds an executable comment of MariaDB's ("/*!" or "/*M!") anywhere, even
    // inside what may be a literal.
    static bool holdsExecutableComment(std::string_view sql);
};

}  // namespace gateway
