#pragma once

// Reads the surface parameters of a page file for the page host: every
// <param name="..." value="..."> element, in order. The page is read in the
// character set it declares (a byte order mark, else its <meta charset> or
// <meta http-equiv="Content-Type" content="...; charset=...">, else UTF-8).
// Tag and attribute names are matched without regard to case, values may be
// double-quoted, single-quoted or bare, and every character reference in them
// is decoded (html_references.h). Nothing else of the page is looked at.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sqlclient {

class PageParameters {
public:
    // `page` is the page file's bytes.
    static PageParameters parse(std::string_view page);

    // The iconv name of the character set the page's bytes declare; "UTF-8"
    // when they declare none. The HTML standard's labels are understood:
    // Shift_JIS and its aliases are CP932, ISO-8859-1 and ASCII are CP1252.
    static std::string declaredCharset(std::string_view page);

    // The value of the first element with this name (compared exactly), or
    // nullopt when the page gives none. An element without a value attribute
    // gives the empty text.
    std::optional<std::string> get(std::string_view name) const;

    const std::vector<std::pair<std::string, std::string>>& all() const { return params_; }

private:
    std::vector<std::pair<std::string, std::string>> params_;
};

}  // namespace sqlclient
