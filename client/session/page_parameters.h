#pragma once

// Reads the surface parameters of a page file for the page host: every
// <param name="..." value="..."> element, in order. Tag and attribute names are
// matched without regard to case, values may be double-quoted, single-quoted or
// bare, and the character references &amp; &lt; &gt; &quot; &apos; &#39; are
// decoded. Nothing else of the page is looked at.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sqlclient {

class PageParameters {
public:
    static PageParameters parse(std::string_view page);

    // The value of the first element with this name (compared exactly), or
    // nullopt when the page gives none. An element without a value attribute
    // gives the empty text.
    std::optional<std::string> get(std::string_view name) const;

    const std::vector<std::pair<std::string, std::string>>& all() const { return params_; }

private:
    std::vector<std::pair<std::string, std::string>> params_;
};

}  // namespace sqlclient
