#include "gateway/backend/sqlite/select_shape.h"

#include <array>
#include <charconv>

#include "base/ascii_case.h"

namespace gateway {

namespace {

// Where a token stands in its statement, at one level of parentheses.
enum class Clause {
    // Before the first SELECT, and after UNION, INTERSECT or EXCEPT.
    Start,
    // The result list: its text names the columns of an expression without an alias.
    Result,
    From,
    // WHERE, ON, HAVING: expressions no column name shows.
    Condition,
    // GROUP BY, ORDER BY (where an integer is a column's position), LIMIT, WINDOW, VALUES.
    Other,
};

struct Level {
    Clause clause = Clause::Start;
    // Inside an expression of a clause whose text can be seen: nothing here is replaced.
    bool shown = false;
};

enum class Kind {
    Word,
    QuotedName,
    Text,
    Integer,
    OtherNumber,
    Comparison,
    Operator,
    Open,
    Close,
    End,
    // A parameter, a character the scan does not know, an unterminated quote or comment.
    Unreadable,
};

struct Token {
    Kind kind = Kind::End;
    std::size_t start = 0;
    std::size_t end = 0;
};

// Character classes, one table lookup each: a statement is scanned a byte at a time.
enum : std::uint8_t { kBlank = 1, kDigit = 2, kWordStart = 4, kWordPart = 8 };
constexpr std::array<std::uint8_t, 256> kClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (const char c : {' ', '\t', '\n', '\r', '\f', '\v'}) {
        classes[static_cast<unsigned char>(c)] = kBlank;
    }
    for (int c = 0; c < 256; ++c) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80) {
            classes[c] = kWordStart | kWordPart;
        } else if (c >= '0' && c <= '9') {
            classes[c] = kDigit | kWordPart;
        }
    }
    // The library's identifiers may hold a "$" after their first character.
    classes['$'] = kWordPart;
    return classes;
}();

bool isBlank(char c) {
    return (kClasses[static_cast<unsigned char>(c)] & kBlank) != 0;
}
bool isDigit(char c) {
    return (kClasses[static_cast<unsigned char>(c)] & kDigit) != 0;
}
bool isWordStart(char c) {
    return (kClasses[static_cast<unsigned char>(c)] & kWordStart) != 0;
}
// The library's identifier characters.
bool isWordPart(char c) {
    return (kClasses[static_cast<unsigned char>(c)] & kWordPart) != 0;
}

// Reads the statement a token at a time, blanks and comments left out.
class Scanner {
public:
    explicit Scanner(std::string_view sql) : sql_(sql) {}

    Token next() {
        if (!skipBlanksAndComments()) {
            return {Kind::Unreadable, at_, at_};
        }
        const std::size_t start = at_;
        if (at_ == sql_.size()) {
            return {Kind::End, start, start};
        }
        const char c = sql_[at_];
        const char after = peek(1);
        Kind kind = Kind::Unreadable;
        if (c == '\'') {
            kind = skipQuoted('\'') ? Kind::Text : Kind::Unreadable;
        } else if (c == '"' || c == '`') {
            kind = skipQuoted(c) ? Kind::QuotedName : Kind::Unreadable;
        } else if (c == '[') {
            const std::size_t close = sql_.find(']', at_);
            kind = close == std::string_view::npos ? Kind::Unreadable : Kind::QuotedName;
            at_ = close == std::string_view::npos ? sql_.size() : close + 1;
        } else if (isDigit(c) || (c == '.' && isDigit(after))) {
            kind = number();
        } else if (isWordStart(c)) {
            while (at_ < sql_.size() && isWordPart(sql_[at_])) {
                ++at_;
            }
            kind = Kind::Word;
        } else {
            kind = punctuation(c, after);
        }
        return {kind, start, at_};
    }

private:
    char peek(std::size_t ahead) const {
        return at_ + ahead < sql_.size() ? sql_[at_ + ahead] : '\0';
    }

    // False on a comment that does not end.
    bool skipBlanksAndComments() {
        while (at_ < sql_.size()) {
            if (isBlank(sql_[at_])) {
                ++at_;
            } else if (sql_[at_] == '-' && peek(1) == '-') {
                const std::size_t lineEnd = sql_.find('\n', at_);
                at_ = lineEnd == std::string_view::npos ? sql_.size() : lineEnd + 1;
            } else if (sql_[at_] == '/' && peek(1) == '*') {
                const std::size_t close = sql_.find("*/", at_ + 2);
                if (close == std::string_view::npos) {
                    return false;
                }
                at_ = close + 2;
            } else {
                break;
            }
        }
        return true;
    }

    // Past a quoted run whose quote is doubled inside it; false when it does not end.
    bool skipQuoted(char quote) {
        ++at_;
        for (;;) {
            const std::size_t close = sql_.find(quote, at_);
            if (close == std::string_view::npos) {
                at_ = sql_.size();
                return false;
            }
            at_ = close + 1;
            if (at_ < sql_.size() && sql_[at_] == quote) {
                ++at_;
                continue;
            }
            return true;
        }
    }

    Kind number() {
        if (sql_[at_] == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
            at_ += 2;
            while (at_ < sql_.size() && isWordPart(sql_[at_])) {
                ++at_;
            }
            return Kind::OtherNumber;
        }
        bool integer = true;
        while (at_ < sql_.size() && isDigit(sql_[at_])) {
            ++at_;
        }
        if (at_ < sql_.size() && sql_[at_] == '.') {
            integer = false;
            ++at_;
            while (at_ < sql_.size() && isDigit(sql_[at_])) {
                ++at_;
            }
        }
        if (at_ < sql_.size() && (sql_[at_] == 'e' || sql_[at_] == 'E')) {
            const std::size_t sign = (peek(1) == '+' || peek(1) == '-') ? 1 : 0;
            if (isDigit(peek(1 + sign))) {
                integer = false;
                at_ += 1 + sign;
                while (at_ < sql_.size() && isDigit(sql_[at_])) {
                    ++at_;
                }
            }
        }
        // The library reads digits run into letters as an illegal token.
        if (at_ < sql_.size() && isWordPart(sql_[at_])) {
            return Kind::Unreadable;
        }
        return integer ? Kind::Integer : Kind::OtherNumber;
    }

    Kind punctuation(char c, char after) {
        ++at_;
        switch (c) {
            case '(':
                return Kind::Open;
            case ')':
                return Kind::Close;
            case '=':
                at_ += after == '=' ? 1 : 0;
                return Kind::Comparison;
            case '<':
                if (after == '<') {
                    ++at_;
                    return Kind::Operator;
                }
                at_ += (after == '=' || after == '>') ? 1 : 0;
                return Kind::Comparison;
            case '>':
                if (after == '>') {
                    ++at_;
                    return Kind::Operator;
                }
                at_ += after == '=' ? 1 : 0;
                return Kind::Comparison;
            case '!':
                if (after == '=') {
                    ++at_;
                    return Kind::Comparison;
                }
                return Kind::Unreadable;
            case '-':
                if (after == '>') {
                    at_ += peek(0) == '>' && peek(1) == '>' ? 2 : 1;
                }
                return Kind::Operator;
            case '|':
                at_ += after == '|' ? 1 : 0;
                return Kind::Operator;
            case ';':
            case ',':
            case '+':
            case '*':
            case '/':
            case '%':
            case '&':
            case '~':
            case '.':
                return Kind::Operator;
            default:
                // Parameters (?, :, @, $, #) and characters the library does not accept.
                return Kind::Unreadable;
        }
    }

    std::string_view sql_;
    std::size_t at_ = 0;
};

// Whether word is keyword (given in capitals) in any letter case.
bool isKeyword(std::string_view word, std::string_view keyword) {
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        if (base::asciiUpper(word[i]) != keyword[i]) {
            return false;
        }
    }
    return true;
}

// The clause a keyword begins, if it begins one. Every word of a statement comes here: the
// length and the first letter leave one or two keywords to compare.
std::optional<Clause> clauseOf(std::string_view word) {
    struct Keyword {
        std::string_view word;
        Clause clause;
    };
    static constexpr std::array<Keyword, 15> kKeywords = {{
        {"ON", Clause::Condition},
        {"FROM", Clause::From},
        {"JOIN", Clause::From},
        {"WHERE", Clause::Condition},
        {"GROUP", Clause::Other},
        {"ORDER", Clause::Other},
        {"LIMIT", Clause::Other},
        {"UNION", Clause::Start},
        {"SELECT", Clause::Result},
        {"HAVING", Clause::Condition},
        {"OFFSET", Clause::Other},
        {"WINDOW", Clause::Other},
        {"VALUES", Clause::Other},
        {"EXCEPT", Clause::Start},
        {"INTERSECT", Clause::Start},
    }};
    if (word.size() < 2 || word.size() > 9) {
        return std::nullopt;
    }
    const char first = base::asciiUpper(word[0]);
    for (const Keyword& keyword : kKeywords) {
        if (keyword.word.size() == word.size() && keyword.word[0] == first &&
            isKeyword(word, keyword.word)) {
            return keyword.clause;
        }
    }
    return std::nullopt;
}

// The value of a literal that the library reads as a 64-bit integer or a text, if it is one.
std::optional<SelectShape::Value> valueOf(std::string_view literal, Kind kind) {
    if (kind == Kind::Integer) {
        std::int64_t value = 0;
        const auto [end, error] =
            std::from_chars(literal.data(), literal.data() + literal.size(), value);
        // Beyond the 64-bit range the library makes a REAL of it: left as it is.
        if (error != std::errc() || end != literal.data() + literal.size()) {
            return std::nullopt;
        }
        return value;
    }
    std::string text;
    text.reserve(literal.size() - 2);
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        text.push_back(literal[i]);
        if (literal[i] == '\'') {
            ++i;
        }
    }
    return text;
}

}  // namespace

std::optional<SelectShape> SelectShape::of(std::string_view sql) {
    SelectShape shape;
    if (!shape.read(sql)) {
        return std::nullopt;
    }
    return shape;
}

bool SelectShape::read(std::string_view sql) {
    text.clear();
    values.clear();
    if (scan(sql)) {
        return true;
    }
    text.clear();
    values.clear();
    return false;
}

bool SelectShape::scan(std::string_view sql) {
    // The library reads a text only up to its first NUL.
    if (sql.find('\0') != std::string_view::npos) {
        return false;
    }
    Scanner scanner(sql);
    Token token = scanner.next();
    if (token.kind != Kind::Word ||
        clauseOf(sql.substr(token.start, token.end - token.start)) != Clause::Result) {
        return false;
    }
    // Deeper statements are left to the library as they are.
    std::array<Level, kMaxDepth> levels{};
    std::size_t depth = 0;
    std::size_t copied = 0;
    Kind previous = Kind::End;
    bool ended = false;
    for (; token.kind != Kind::End; previous = token.kind, token = scanner.next()) {
        const std::string_view piece = sql.substr(token.start, token.end - token.start);
        if (ended && piece != ";") {
            // A second statement: the library refuses the text as it is.
            return false;
        }
        Level& level = levels[depth];
        switch (token.kind) {
            case Kind::Unreadable:
                return false;
            case Kind::Word:
                if (const std::optional<Clause> clause = clauseOf(piece)) {
                    level.clause = *clause;
                }
                break;
            case Kind::Open:
                if (++depth == kMaxDepth) {
                    return false;
                }
                levels[depth] = {level.clause, level.shown || (level.clause != Clause::From &&
                                                               level.clause != Clause::Condition)};
                break;
            case Kind::Close:
                if (depth == 0) {
                    return false;
                }
                --depth;
                break;
            case Kind::Operator:
                if (piece == ";") {
                    if (depth != 0) {
                        return false;
                    }
                    ended = true;
                }
                break;
            case Kind::Integer:
            case Kind::Text: {
                if (previous != Kind::Comparison || level.shown ||
                    level.clause != Clause::Condition || values.size() == kMaxParameters) {
                    break;
                }
                // A quote or an identifier character right after the literal would change how
                // the library reads its replacement.
                if (token.end < sql.size() &&
                    (isWordPart(sql[token.end]) || sql[token.end] == '\'' ||
                     sql[token.end] == '"' || sql[token.end] == '`' || sql[token.end] == '[')) {
                    break;
                }
                std::optional<Value> value = valueOf(piece, token.kind);
                if (!value) {
                    break;
                }
                values.push_back(std::move(*value));
                text.append(sql.substr(copied, token.start - copied));
                std::array<char, 4> number{'?'};
                const auto written =
                    std::to_chars(number.data() + 1, number.data() + number.size(), values.size());
                text.append(number.data(), written.ptr);
                copied = token.end;
                break;
            }
            default:
                break;
        }
    }
    if (depth != 0 || values.empty()) {
        return false;
    }
    text.append(sql.substr(copied));
    return true;
}

}  // namespace gateway
