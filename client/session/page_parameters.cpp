/*
 * Collects the param elements of an HTML page as name and value pairs in page order. The page's
 * character set is settled first, from a byte order mark or else a meta element read in the raw
 * bytes, and the page is converted to UTF-8. A small tag scanner, used for both the meta and the
 * param search, then hands each element's attributes to a visitor. Malformed markup is read as far
 * as it goes rather than refused.
 */
#include "page_parameters.h"

#include <memory>

#include "base/ascii_case.h"
#include "base/iconv_codec.h"
#include "html_references.h"

namespace sqlclient {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Reads the attributes of one tag from `pos` (just after the tag name) up to
// its ">", which `pos` is left after.
std::vector<std::pair<std::string, std::string>> readAttributes(std::string_view page,
                                                                std::size_t& pos) {
    std::vector<std::pair<std::string, std::string>> attributes;
    while (pos < page.size()) {
        // A "/" is skipped like a space, so the one in "<param ... />" does not become an
        // attribute.
        while (pos < page.size() && (isSpace(page[pos]) || page[pos] == '/')) {
            ++pos;
        }
        if (pos >= page.size() || page[pos] == '>') {
            // At the end of the page this leaves `pos` one past its size, which the next find in
            // forEachElement answers with npos.
            ++pos;
            break;
        }
        const std::size_t nameStart = pos;
        while (pos < page.size() && !isSpace(page[pos]) && page[pos] != '=' && page[pos] != '>' &&
               page[pos] != '/') {
            ++pos;
        }
        // Lowered here so that callers can compare with plain lower-case names.
        std::string name = base::asciiLowered(page.substr(nameStart, pos - nameStart));
        while (pos < page.size() && isSpace(page[pos])) {
            ++pos;
        }
        // Stays empty for an attribute written without "=".
        std::string value;
        if (pos < page.size() && page[pos] == '=') {
            ++pos;
            while (pos < page.size() && isSpace(page[pos])) {
                ++pos;
            }
            if (pos < page.size() && (page[pos] == '"' || page[pos] == '\'')) {
                const char quote = page[pos++];
                std::size_t end = page.find(quote, pos);
                // Without its closing quote a value runs to the end of the page. Inside quotes a
                // ">" is part of the value and does not end the tag.
                if (end == std::string_view::npos) {
                    end = page.size();
                }
                value = decodeCharacterReferences(page.substr(pos, end - pos));
                pos = end + 1;
            } else {
                const std::size_t valueStart = pos;
                // Unlike in a name, a "/" belongs to an unquoted value, so value=a/b is kept
                // whole.
                while (pos < page.size() && !isSpace(page[pos]) && page[pos] != '>') {
                    ++pos;
                }
                value = decodeCharacterReferences(page.substr(valueStart, pos - valueStart));
            }
        }
        // A stray "=" produces an empty name; its value has been consumed, so the loop moves on,
        // but nothing is recorded.
        if (!name.empty()) {
            attributes.emplace_back(std::move(name), std::move(value));
        }
    }
    return attributes;
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Calls `visit` with the attributes of each element `tag` (lower case) of the
// page, in order, until it returns false.
template <class Visit>
void forEachElement(std::string_view page, std::string_view tag, Visit visit) {
    std::size_t pos = 0;
    while ((pos = page.find('<', pos)) != std::string_view::npos) {
        ++pos;
        const bool isTag = base::equalsIgnoringAsciiCase(page.substr(pos, tag.size()), tag) &&
                           pos + tag.size() < page.size() &&
                           (isSpace(page[pos + tag.size()]) || page[pos + tag.size()] == '/' ||
                            page[pos + tag.size()] == '>');
        if (!isTag) {
            continue;
        }
        pos += tag.size();
        // readAttributes moves `pos` past the tag, so the search goes on behind it and a "<"
        // inside a quoted value starts no element. The attributes are a temporary, which lets a
        // visitor move strings out of them.
        if (!visit(readAttributes(page, pos))) {
            return;
        }
    }
}

// The first attribute of that name, or null. The pointer leads into `attributes` and is good only
// as long as that list is.
const std::string* attribute(const Attributes& attributes, std::string_view name) {
    for (const auto& [key, value] : attributes) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

// The charset named in a Content-Type value ("text/html; charset=Shift_JIS").
std::string charsetOfContentType(std::string_view content) {
    // Lowering ASCII letters keeps each byte in place, so a position found here also holds in
    // `content`, from which the name is taken in its own case.
    const std::string lowered = base::asciiLowered(content);
    const std::size_t at = lowered.find("charset");
    if (at == std::string::npos) {
        return {};
    }
    std::size_t i = at + 7;
    while (i < content.size() && isSpace(content[i])) {
        ++i;
    }
    if (i >= content.size() || content[i] != '=') {
        return {};
    }
    ++i;
    while (i < content.size() && isSpace(content[i])) {
        ++i;
    }
    if (i < content.size() && (content[i] == '"' || content[i] == '\'')) {
        const char quote = content[i++];
        const std::size_t end = content.find(quote, i);
        // With no closing quote, npos as the length takes the rest of the text.
        return std::string(content.substr(i, end == std::string_view::npos ? end : end - i));
    }
    std::size_t end = i;
    while (end < content.size() && !isSpace(content[end]) && content[end] != ';') {
        ++end;
    }
    return std::string(content.substr(i, end - i));
}

// The iconv name for a label of the HTML standard's encodings.
std::string charsetForLabel(std::string_view label) {
    // Trimmed and lowered for the comparisons, so " X-SJIS " matches "x-sjis" and gives "CP932".
    std::string lowered = base::asciiLowered(label);
    while (!lowered.empty() && isSpace(lowered.back())) {
        lowered.pop_back();
    }
    while (!lowered.empty() && isSpace(lowered.front())) {
        lowered.erase(lowered.begin());
    }
    static constexpr std::string_view kShiftJis[] = {"shift_jis", "shift-jis",   "sjis",
                                                     "x-sjis",    "windows-31j", "ms932",
                                                     "ms_kanji",  "csshiftjis"};
    static constexpr std::string_view kWindows1252[] = {
        "iso-8859-1", "iso8859-1", "latin1", "l1", "us-ascii", "ascii", "windows-1252", "cp1252"};
    for (std::string_view name : kShiftJis) {
        if (lowered == name) {
            return "CP932";
        }
    }
    for (std::string_view name : kWindows1252) {
        if (lowered == name) {
            return "CP1252";
        }
    }
    // A page that declares UTF-16 in its own bytes cannot be UTF-16, whose bytes would not
    // read as that declaration: the standard reads it as UTF-8.
    if (lowered == "utf8" || lowered == "utf-8" || lowered.starts_with("utf-16") ||
        lowered == "unicode-1-1-utf-8") {
        return "UTF-8";
    }
    // No label at all means UTF-8. An unknown one is passed on for TextCodec to accept or refuse,
    // and pageText deals with a refusal.
    return lowered.empty() ? std::string("UTF-8") : std::string(label);
}

// The byte order mark that begins the page, and the set it stands for.
std::pair<std::size_t, std::string_view> byteOrderMark(std::string_view page) {
    if (page.starts_with("\xEF\xBB\xBF")) {
        return {3, "UTF-8"};
    }
    if (page.starts_with("\xFF\xFE")) {
        return {2, "UTF-16LE"};
    }
    if (page.starts_with("\xFE\xFF")) {
        return {2, "UTF-16BE"};
    }
    // A length of 0 tells the callers that there is no mark and that the declaration decides.
    return {0, {}};
}

// The page's text in UTF-8: its bytes converted from the set they declare; a byte that set
// does not read becomes U+FFFD, and a set that cannot be converted reads as UTF-8.
std::string pageText(std::string_view page) {
    const auto [markLength, marked] = byteOrderMark(page);
    const std::string charset =
        markLength > 0 ? std::string(marked) : PageParameters::declaredCharset(page);
    // Dropped before the conversion so that the mark does not turn up as a character in the text.
    page.remove_prefix(markLength);
    std::unique_ptr<base::TextCodec> decoder;
    try {
        decoder = std::make_unique<base::TextCodec>(base::TextCodec::Direction::ToUtf8, charset);
    } catch (const std::runtime_error&) {
        // TextCodec refused the set, so the bytes are returned unconverted, without the mark.
        return std::string(page);
    }
    std::string text;
    decoder->convert(page, text, base::OnInvalid::Replace, "\xEF\xBF\xBD");
    return text;
}

}  // namespace

std::string PageParameters::declaredCharset(std::string_view page) {
    // A mark outranks any meta element, which is then not even looked for.
    const auto [markLength, marked] = byteOrderMark(page);
    if (markLength > 0) {
        return std::string(marked);
    }
    std::string declared;
    forEachElement(page, "meta", [&declared](const Attributes& attributes) {
        if (const std::string* charset = attribute(attributes, "charset")) {
            // Within one element the charset attribute wins over http-equiv.
            declared = *charset;
        } else if (const std::string* equiv = attribute(attributes, "http-equiv");
                   equiv != nullptr && base::equalsIgnoringAsciiCase(*equiv, "content-type")) {
            if (const std::string* content = attribute(attributes, "content")) {
                declared = charsetOfContentType(*content);
            }
        }
        // The search goes on while nothing is declared, so an empty charset="" does not hide a
        // later meta element.
        return declared.empty();
    });
    return charsetForLabel(declared);
}

PageParameters PageParameters::parse(std::string_view page) {
    PageParameters result;
    // Converted before the search, so names and values come out in UTF-8 and numeric references,
    // decoded to UTF-8, fit the text around them.
    const std::string text = pageText(page);
    forEachElement(text, "param", [&result](Attributes&& attributes) {
        std::optional<std::string> name;
        std::string value;
        for (auto& [key, content] : attributes) {
            // The first name counts but the last value: <param name=a name=b value=1 value=2> is
            // stored as "a" with "2".
            if (key == "name" && !name) {
                name = std::move(content);
            } else if (key == "value") {
                value = std::move(content);
            }
        }
        // An element without a name is dropped, while one without a value is kept with an empty
        // text. Repeated names are all stored.
        if (name) {
            result.params_.emplace_back(std::move(*name), std::move(value));
        }
        return true;
    });
    return result;
}

std::optional<std::string> PageParameters::get(std::string_view name) const {
    // Names are compared exactly, case included, and the first of several equal names wins. The
    // value is returned as a copy; nullopt means no such name, unlike an empty value.
    for (const auto& [key, value] : params_) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace sqlclient
