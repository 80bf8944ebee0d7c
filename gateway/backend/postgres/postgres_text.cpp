/*
 * Turns a value's PostgreSQL text into the form shown for its type oid, with one append to the
 * sink; types without a case pass unchanged.
 */
#include "gateway/backend/postgres/postgres_text.h"

#include <array>
#include <cstddef>

namespace gateway {

void PostgresText::show(unsigned oid, std::string_view text, ValueSink& out) {
    switch (oid) {
        case kBool:
            out.append(text == "t" ? "1" : text == "f" ? "0" : text);
            return;
        case kBytea:
            // The hex output ("\x00ff"); a session that chose the escape output keeps it.
            out.append(text.substr(0, 2) == "\\x" ? text.substr(2) : text);
            return;
        case kUuid: {
            std::array<char, 36> upper{};
            // Keeps the loop within the 36-char buffer; text of another length leaves the switch
            // and goes out as it came.
            if (text.size() != upper.size()) {
                break;
            }
            for (std::size_t i = 0; i < text.size(); ++i) {
                const char c = text[i];
                // For 'c' the offset 2 from 'a' gives 'C'; digits and hyphens stay.
                upper[i] = c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
            }
            out.append(std::string_view(upper.data(), upper.size()));
            return;
        }
        default:
            break;
    }
    out.append(text);
}

}  // namespace gateway
