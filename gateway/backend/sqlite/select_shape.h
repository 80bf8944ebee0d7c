#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace gateway {

// SelectShape finds, in a client's SELECT, the integer and string literals that are compared
// in its WHERE, ON and HAVING clauses (`id = 42`, `name <> 'x'`) and writes the statement
// with numbered parameters in their place, so that statements differing only in those values
// share one prepared program: the library's parse and code generation are most of the cost of
// a small lookup. The values are bound as what the library makes of the literal (a 64-bit
// integer, a text), which compare exactly as the literal would: neither has an affinity.
//
// Only what is certain is replaced. A literal counts only right after a comparison operator,
// in a clause whose text no column name can show (not in the result list nor anything nested
// in it, nor in ORDER BY, GROUP BY, LIMIT, WINDOW or VALUES), and only when the literal is
// followed by neither an identifier character nor a quote. A text that holds parameters of
// its own, a NUL, more than one statement, unbalanced parentheses or anything the scan does not
// read (an unterminated quote or comment) gets no shape: the library then reads the client's text
// itself, and answers it as before. Stateless; any thread.
class SelectShape {
public:
    using Value = std::variant<std::int64_t, std::string>;

    // The statement with "?1", "?2"... in place of the literals, everything else unchanged.
    std::string text;
    // The literals' values, the first for ?1.
    std::vector<Value> values;

    // The shape of sql, or nothing when sql is not a SELECT with such a literal.
    static std::optional<SelectShape> of(std::string_view sql);
    // Makes this the shape of sql, reusing its memory; false (and this left empty) when sql
    // has none.
    bool read(std::string_view sql);

    // At most this many literals are replaced; a text with more keeps the rest as they are.
    static constexpr std::size_t kMaxParameters = 64;
    // A text nested deeper in parentheses has no shape.
    static constexpr std::size_t kMaxDepth = 64;

private:
    // Fills text and values from empty; false when sql has no shape.
    bool scan(std::string_view sql);
};

}  // namespace gateway
