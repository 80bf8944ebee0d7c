#pragma once

// How an answer's lines become displayed text, the same for the window's upper
// area and the console: the plain display, and the row display with or
// without its heading line. Pure functions on the answer's lines. The text
// goes into a string; given a drain, the row display hands the string over
// whenever a row ends past kDrainSize bytes, so the console writes rows as it
// formats them and a large answer never exists as one text. Every line shown
// is decoded from the gateway's escapes (wire_escape.h), so values and
// messages appear as stored.

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sqlclient {

enum class Heading { Shown, Hidden };

// How rows are written. Plain is the client's own display ("a, b" per row,
// after a line feed). Csv follows RFC 4180: the heading line first (its
// column names being the heading split at ", "), then one record per row,
// each line ending in CR LF; a field holding a comma, a quote, a CR or an LF
// is quoted, its quotes doubled, and an empty text is "" so that it differs
// from NULL, an empty field. Tsv writes the same lines with a tab between the
// fields and LF at the end, a tab, line break or backslash inside a value
// written \t, \n, \r or \\, and NULL as \N.
enum class RowFormat { Plain, Csv, Tsv };

// What the user chose for showing rows; the defaults show them as the client
// always has.
struct RowStyle {
    RowFormat format = RowFormat::Plain;
    // Shown in place of SQL NULL (the bare value NULL on the wire); unset, NULL
    // shows as the gateway writes it (and as Csv's and Tsv's own rules say).
    std::optional<std::string> nullText;
};

// A row answer that cannot be shown to its end; what() says where and why.
class DisplayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Any list of lines that has size() and an operator[] giving text: the answer
// list, a vector of strings. Views it without a copy; the list must outlive
// the view.
class LinesView {
public:
    template <class List>
    LinesView(const List& list)  // NOLINT(google-explicit-constructor): a view of any list
        : list_(&list), size_(list.size()), at_(&lineOf<List>) {}

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view operator[](std::size_t i) const { return at_(list_, i); }

private:
    template <class List>
    static std::string_view lineOf(const void* list, std::size_t i) {
        return std::string_view((*static_cast<const List*>(list))[i]);
    }

    const void* list_;
    std::size_t size_;
    std::string_view (*at_)(const void*, std::size_t);
};

// Takes the text formatted so far and empties the string.
using Drain = std::function<void(std::string& text)>;
constexpr std::size_t kDrainSize = std::size_t{64} * 1024;

// Appends a line feed and the line, for each line in order.
void appendPlain(LinesView lines, std::string& out, const Drain& drain = {});

// Whether a row answer is a failure told in row layout: a heading (the error),
// a column count of 0 and no values. Other formats show it as Plain does.
bool isFailureInRowLayout(LinesView lines);

// Appends the row display: line 0 (the heading) when shown, then for each row a
// line feed and the row's values joined by ", " (other formats: RowStyle).
// Line 1 gives the number of
// values per row; a count of 1 or less makes each row one value. An answer of
// count 0 and no values is a failure ("ERROR [SQLSTATE] message" as its
// heading): the heading is shown even where headings are hidden. Throws
// DisplayError when line 0 or line 1 is missing, line 1 is not a decimal
// integer, or the values run out inside a row; the text appended since the
// last drain stays in `out`.
void appendRows(LinesView lines, Heading heading, std::string& out, const Drain& drain = {},
                const RowStyle& style = {});

}  // namespace sqlclient
