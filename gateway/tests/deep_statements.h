#pragma once

// The pieces of deep statements that the tests of SQLite's limits and the bench of its stack
// both build: short distinct names, repeated text, and chains of common table expressions.

#include <cstddef>
#include <string>
#include <string_view>

namespace gateway::testing_support {

// Short distinct names, so that a chain packs many links into the statement's bytes.
inline std::string linkName(int index) {
    constexpr std::string_view kDigits = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = "_";
    do {
        name.push_back(kDigits[static_cast<std::size_t>(index % 36)]);
        index /= 36;
    } while (index != 0);
    return name;
}

inline std::string repeated(std::string_view text, int times) {
    std::string out;
    out.reserve(text.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) {
        out.append(text);
    }
    return out;
}

// "with _a(x) as(select 1), _b as(BODY), ...", every "@" of BODY naming the link before, and a
// select of the last link: each link nests the next select a level deeper in SQLite's
// expansion of the statement.
inline std::string chainedCtes(int links, std::string_view body) {
    std::string sql = "with " + linkName(0) + "(x) as(select 1)";
    for (int i = 1; i <= links; ++i) {
        std::string link(body);
        for (std::size_t at = link.find('@'); at != std::string::npos; at = link.find('@', at)) {
            link.replace(at, 1, linkName(i - 1));
        }
        sql.append(",").append(linkName(i)).append(" as(").append(link).append(")");
    }
    return sql + "select x from " + linkName(links);
}

}  // namespace gateway::testing_support
