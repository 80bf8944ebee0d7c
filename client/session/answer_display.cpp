#include "answer_display.h"

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/integer_text.h"
#include "wire_escape.h"

namespace sqlclient {

namespace {

// An empty drain is allowed: the whole text then gathers in out. Callers come here only after a
// complete row or line, so out may pass kDrainSize by the length of one.
void drainIfFull(std::string& out, const Drain& drain) {
    if (drain && out.size() >= kDrainSize) {
        drain(out);
    }
}

// The bare value NULL is SQL NULL; the text NULL comes escaped ("\NULL").
bool isNull(std::string_view line) {
    return line == "NULL";
}

void appendCsvField(std::string_view text, std::string& out) {
    // An empty text is written as a pair of quotes because an SQL NULL without a replacement text
    // is written as nothing at all; this keeps the two apart.
    if (text.empty()) {
        out.append("\"\"");
        return;
    }
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(text);
        return;
    }
    out.push_back('"');
    for (const char c : text) {
        // A quote inside a quoted field is doubled: a"b becomes "a""b".
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

void appendTsvField(std::string_view text, std::string& out) {
    for (const char c : text) {
        switch (c) {
            case '\t':
                out.append("\\t");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            // Doubling the backslash keeps a text \N, written \\N, apart from the NULL mark \N.
            case '\\':
                out.append("\\\\");
                break;
            default:
                out.push_back(c);
        }
    }
}

// One value in the style's format: decoded from the wire's escapes, NULL as the style says.
void appendValue(std::string_view line, const RowStyle& style, std::string& out,
                 std::string& scratch) {
    // A replacement text for NULL goes through the same quoting or escaping below as any value, so
    // one with a comma in it cannot split a CSV field. The NULL marks of the next branch are
    // written as they are and return early.
    if (isNull(line) && style.nullText) {
        scratch = *style.nullText;
    } else if (isNull(line) && style.format != RowFormat::Plain) {
        out.append(style.format == RowFormat::Tsv ? "\\N" : "");
        return;
    } else {
        // appendWireLine adds to its target, and scratch still holds the previous value; it is
        // shared between calls to reuse its memory.
        scratch.clear();
        appendWireLine(line, scratch);
    }
    switch (style.format) {
        case RowFormat::Plain:
            out.append(scratch);
            break;
        case RowFormat::Csv:
            appendCsvField(scratch, out);
            break;
        case RowFormat::Tsv:
            appendTsvField(scratch, out);
            break;
    }
}

// The heading as a record: its column names, split at ", " when that gives one per column,
// else the whole heading as one name.
void appendHeadingRecord(std::string_view heading, std::size_t columns, const RowStyle& style,
                         std::string& out) {
    // The names below are views into this string, so it must outlive them.
    const std::string decoded = decodeWireLine(heading);
    std::vector<std::string_view> names;
    std::string_view rest = decoded;
    while (true) {
        const std::size_t comma = rest.find(", ");
        names.push_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 2);
    }
    // A name that itself contains ", " yields too many parts. The heading "id, name" gives two
    // names for 2 columns, but for 1 column it stays one name, which CSV then quotes for its
    // comma.
    if (names.size() != columns) {
        names = {decoded};
    }
    const char* const separator = style.format == RowFormat::Csv ? "," : "\t";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            out.append(separator);
        }
        if (style.format == RowFormat::Csv) {
            appendCsvField(names[i], out);
        } else {
            appendTsvField(names[i], out);
        }
    }
    out.append(style.format == RowFormat::Csv ? "\r\n" : "\n");
}

// The values a row holds, from the answer's column count (line 1); a count of 1 or less is one
// value a row.
std::size_t valuesPerRow(LinesView lines) {
    if (lines.size() < 2) {
        throw DisplayError("答えに列の数の行（1 行目）がありません");
    }
    const std::optional<std::int32_t> count = base::parseInt32(lines[1]);
    if (!count) {
        throw DisplayError("列の数 \"" + std::string(lines[1]) + "\" は10進の整数ではありません");
    }
    // A count of 0 or below also gives 1, so the row loops always move forward.
    return *count > 1 ? static_cast<std::size_t>(*count) : 1;
}

// Subtracting 2 leaves out the heading and the count line; callers have been through
// valuesPerRow(), which guarantees both exist.
DisplayError valuesEndInsideARow(LinesView lines, std::size_t perRow) {
    return DisplayError("値が行の途中で終わりました（1 行に " + std::to_string(perRow) +
                        " 個のところ、値は全部で " + std::to_string(lines.size() - 2) + " 個）");
}

void appendDelimitedRows(LinesView lines, Heading heading, std::string& out, const Drain& drain,
                         const RowStyle& style) {
    const std::size_t perRow = valuesPerRow(lines);
    if (heading == Heading::Shown) {
        appendHeadingRecord(lines[0], perRow, style, out);
    }
    const char separator = style.format == RowFormat::Csv ? ',' : '\t';
    const std::string_view lineEnd = style.format == RowFormat::Csv ? "\r\n" : "\n";
    std::string scratch;
    std::size_t i = 2;
    while (i < lines.size()) {
        for (std::size_t k = 0; k < perRow; ++k) {
            // With 3 columns and 5 values the second row runs out after two, and the error is
            // thrown with the first row and those two values already written.
            if (i >= lines.size()) {
                throw valuesEndInsideARow(lines, perRow);
            }
            if (k > 0) {
                out.push_back(separator);
            }
            appendValue(lines[i++], style, out, scratch);
        }
        out.append(lineEnd);
        drainIfFull(out, drain);
    }
}

}  // namespace

void appendPlain(LinesView lines, std::string& out, const Drain& drain) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out.push_back('\n');
        appendWireLine(lines[i], out);
        drainIfFull(out, drain);
    }
}

bool isFailureInRowLayout(LinesView lines) {
    // A count that does not parse is an empty optional, which never equals 0, so such an answer is
    // not taken for a failure and valuesPerRow() reports it instead.
    return lines.size() == 2 && base::parseInt32(lines[1]) == 0;
}

void appendRows(LinesView lines, Heading heading, std::string& out, const Drain& drain,
                const RowStyle& style) {
    if (lines.empty()) {
        throw DisplayError("答えに見出しの行（0 行目）がありません");
    }
    // An answer of no columns and no values is a failure told in row layout: its heading is
    // the error, and the only thing to show, heading or not.
    const bool failure = isFailureInRowLayout(lines);
    // A failure skips the delimited form even for CSV and TSV, so its error text is shown plainly
    // and not as a column name.
    if (style.format != RowFormat::Plain && !failure) {
        appendDelimitedRows(lines, heading, out, drain, style);
        return;
    }
    if (heading == Heading::Shown || failure) {
        out.push_back('\n');
        appendWireLine(lines[0], out);
    }
    // For a failure this gives 1 and the loop below does not run, as there are no lines after the
    // count.
    const std::size_t perRow = valuesPerRow(lines);
    std::size_t i = 2;
    while (i < lines.size()) {
        out.push_back('\n');
        for (std::size_t k = 0; k < perRow; ++k) {
            if (i >= lines.size()) {
                throw valuesEndInsideARow(lines, perRow);
            }
            // Without a replacement text, NULL passes through appendWireLine like any other line.
            // The replacement is written as given, with no decoding.
            if (style.nullText && isNull(lines[i])) {
                out.append(*style.nullText);
                ++i;
            } else {
                appendWireLine(lines[i++], out);
            }
            if (k + 1 < perRow) {
                out.append(", ");
            }
        }
        drainIfFull(out, drain);
    }
}

}  // namespace sqlclient
