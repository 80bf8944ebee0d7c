#include "page_parameters.h"

#include "base/ascii_case.h"

namespace sqlclient {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string decodeReferences(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kReferences[] = {
        {"&amp;", '&'},  {"&lt;", '<'},    {"&gt;", '>'},
        {"&quot;", '"'}, {"&apos;", '\''}, {"&#39;", '\''},
    };
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool decoded = false;
        if (text[i] == '&') {
            for (const auto& [reference, character] : kReferences) {
                if (text.substr(i, reference.size()) == reference) {
                    out.push_back(character);
                    i += reference.size();
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded) {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// Reads the attributes of one tag from `pos` (just after the tag name) up to
// its ">", which `pos` is left after.
std::vector<std::pair<std::string, std::string>> readAttributes(std::string_view page,
                                                                std::size_t& pos) {
    std::vector<std::pair<std::string, std::string>> attributes;
    while (pos < page.size()) {
        while (pos < page.size() && (isSpace(page[pos]) || page[pos] == '/')) {
            ++pos;
        }
        if (pos >= page.size() || page[pos] == '>') {
            ++pos;
            break;
        }
        const std::size_t nameStart = pos;
        while (pos < page.size() && !isSpace(page[pos]) && page[pos] != '=' && page[pos] != '>' &&
               page[pos] != '/') {
            ++pos;
        }
        std::string name = base::asciiLowered(page.substr(nameStart, pos - nameStart));
        while (pos < page.size() && isSpace(page[pos])) {
            ++pos;
        }
        std::string value;
        if (pos < page.size() && page[pos] == '=') {
            ++pos;
            while (pos < page.size() && isSpace(page[pos])) {
                ++pos;
            }
            if (pos < page.size() && (page[pos] == '"' || page[pos] == '\'')) {
                const char quote = page[pos++];
                std::size_t end = page.find(quote, pos);
                if (end == std::string_view::npos) {
                    end = page.size();
                }
                value = decodeReferences(page.substr(pos, end - pos));
                pos = end + 1;
            } else {
                const std::size_t valueStart = pos;
                while (pos < page.size() && !isSpace(page[pos]) && page[pos] != '>') {
                    ++pos;
                }
                value = decodeReferences(page.substr(valueStart, pos - valueStart));
            }
        }
        if (!name.empty()) {
            attributes.emplace_back(std::move(name), std::move(value));
        }
    }
    return attributes;
}

}  // namespace

PageParameters PageParameters::parse(std::string_view page) {
    PageParameters result;
    std::size_t pos = 0;
    while ((pos = page.find('<', pos)) != std::string_view::npos) {
        ++pos;
        constexpr std::string_view kTag = "param";
        const bool isParam = base::equalsIgnoringAsciiCase(page.substr(pos, kTag.size()), kTag) &&
                             pos + kTag.size() < page.size() &&
                             (isSpace(page[pos + kTag.size()]) || page[pos + kTag.size()] == '/' ||
                              page[pos + kTag.size()] == '>');
        if (!isParam) {
            continue;
        }
        pos += kTag.size();
        std::optional<std::string> name;
        std::string value;
        for (auto& [attribute, text] : readAttributes(page, pos)) {
            if (attribute == "name" && !name) {
                name = std::move(text);
            } else if (attribute == "value") {
                value = std::move(text);
            }
        }
        if (name) {
            result.params_.emplace_back(std::move(*name), std::move(value));
        }
    }
    return result;
}

std::optional<std::string> PageParameters::get(std::string_view name) const {
    for (const auto& [key, value] : params_) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace sqlclient
