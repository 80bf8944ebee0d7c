#include "base/quoting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct QuoteCase {
    std::string text;
    base::QuoteStyle style;
    std::string expected;
};

TEST(Quoted, EachStyleQuotesAsItsReaderExpects) {
    const QuoteCase cases[] = {
        {"plain \"as\\is\"\n", base::QuoteStyle::Plain, "\"plain \"as\\is\"\n\""},
        {"", base::QuoteStyle::Plain, "\"\""},
        {"Main$1 é", base::QuoteStyle::Escaped, "\"Main$1 é\""},
        {"a\"b\\c", base::QuoteStyle::Escaped, "\"a\\\"b\\\\c\""},
        // Every control character as two hex digits, the last one below the
        // space and DEL included; the space itself stays.
        {std::string("\0\t\n\x1f \x7f", 6), base::QuoteStyle::Escaped,
         "\"\\x00\\x09\\x0a\\x1f \\x7f\""},
        {"700mb", base::QuoteStyle::French, "« 700mb »"},
        {"", base::QuoteStyle::French, "«  »"},
    };
    for (const QuoteCase& c : cases) {
        EXPECT_EQ(base::quoted(c.text, c.style), c.expected) << c.expected;
    }
}

}  // namespace
