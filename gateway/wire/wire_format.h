#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gateway {

// WireFormat holds the rules by which the gateway writes text into answer lines, so that no
// value can split a line or end an answer early, and a reader can always tell the values
// apart:
//   - a backslash is written "\\", a line feed "\n", a carriage return "\r";
//   - a line that would be exactly the terminator "$ENDLINE$" is written "\$ENDLINE$";
//   - a SQL NULL is written "NULL", and a text value that is the four letters NULL is written
//     "\NULL", so the two never look alike.
// The client reads them back (a backslash followed by n or r is a line break, followed by any
// other character that character). Stateless; any thread.
class WireFormat {
public:
    static constexpr std::string_view kTerminator = "$ENDLINE$";
    static constexpr std::string_view kNull = "NULL";

    // One database value (nullopt for SQL NULL) as one answer line.
    static std::string value(const std::optional<std::string_view>& text);
    // Any other text the gateway writes (headings, messages, diagnostics) as one answer line.
    static std::string text(std::string_view text);
    // The same appended to out, as one more part of a line (a heading's names).
    static void textInto(std::string& out, std::string_view text);
    // What value() writes for a text (not SQL NULL), appended to out.
    static void valueInto(std::string& out, std::string_view text);
    // How many bytes from the start of text need no escape.
    static std::size_t plainLength(std::string_view text);
    // The escapes of backslashes and line breaks alone, appended to out: what value() and
    // text() write for a text that is neither the terminator nor "NULL", so that a long
    // value can be escaped a piece at a time.
    static void escapeTextInto(std::string& out, std::string_view text);

private:
    static void escapeInto(std::string& out, std::string_view text);
};

}  // namespace gateway
