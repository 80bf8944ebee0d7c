#pragma once

// HTML's character references, as a page writes them in an attribute value:
// numeric ones in decimal ("&#12354;") or hexadecimal ("&#x3044;"), and the
// named ones of the HTML standard ("&nbsp;", "&amp;", "&eacute;" ...). Pure
// functions on UTF-8 text; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace sqlclient {

// The UTF-8 text that the named reference `name` (without "&" and ";") stands
// for, or nullopt when HTML names no such reference. Names are compared
// exactly, case included ("&Eacute;" is not "&eacute;").
std::optional<std::string_view> namedReference(std::string_view name);

// `text` with every character reference decoded. A numeric reference needs no
// ";" (as the HTML standard reads it); one that names no character (zero, a
// surrogate, past U+10FFFF) gives U+FFFD, and 128 to 159 give the characters
// that Windows-1252 puts there, as browsers do. A named reference needs its
// ";"; an "&" that begins no known reference stays as it is.
std::string decodeCharacterReferences(std::string_view text);

}  // namespace sqlclient
