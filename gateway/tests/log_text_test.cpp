/*
 * Checks how text is made printable for the log and how a flood of warnings is cut down to a few
 * lines. The escaping tests call logText directly, first with exact pairs and then with every byte
 * value. The limiter tests read the default logger through LogCapture, and let the limiter go out
 * of scope first, so that its closing summary is among the captured lines.
 */
#include "gateway/log/log_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "log_capture.h"

namespace gateway {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::LogCapture;

TEST(LogText, ControlCharactersAndBrokenBytesBecomeVisibleAndNothingElseChanges) {
    // Backslashes are doubled so that an escaped newline differs from a typed backslash and n. The
    // explicit length 8 keeps the NUL inside its string, and the "csi" literal is split because
    // the hex escape would otherwise take the 2 as a further digit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain text", "plain text"},
        {"two\nlines", "two\\nlines"},
        {"cr\r lf\n tab\t", "cr\\r lf\\n tab\\t"},
        {"back\\slash", "back\\\\slash"},
        {"\x1b[31mred\x1b]0;title\x07", "\\x1B[31mred\\x1B]0;title\\x07"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7F"},
        // C1 controls in UTF-8 (U+009B is CSI on some terminals).
        {"csi\xc2\x9b"
         "2J",
         "csi\\u009B2J"},
        // Both ends of the C1 range: U+0080 and U+009F are escaped, U+00A0 just past it is not.
        {"\xc2\x80|\xc2\x9f|\xc2\xa0", "\\u0080|\\u009F|\xc2\xa0"},
        // Text that is not UTF-8: a lone continuation byte, a Shift_JIS pair, a cut sequence,
        // an overlong slash, a surrogate.
        {"\x80", "\\x80"},
        {"\x93\xfa", "\\x93\\xFA"},
        {"cut\xe6\x97", "cut\\xE6\\x97"},
        {"\xc0\xaf", "\\xC0\\xAF"},
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
        // Printable UTF-8 stays as it is.
        {"日本語 café \xc2\xa0€ \xf0\x9f\x98\x80", "日本語 café \xc2\xa0€ \xf0\x9f\x98\x80"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(logText(input), expected) << expected;
    }
}

TEST(LogText, WhatComesOutHoldsNoControlByteWhateverGoesIn) {
    std::string every;
    // The letter after each byte keeps lead bytes from joining with continuation bytes, so each
    // byte from 0x80 up is met as broken UTF-8.
    for (int byte = 0; byte < 256; ++byte) {
        every.push_back(static_cast<char>(byte));
        every += "a";
    }
    const std::string out = logText(every);
    for (const char c : out) {
        // Where char is signed, bytes from 0x80 up are negative and would fail the comparison
        // without this cast.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << static_cast<int>(byte);
    }
}

TEST(WarningLimiter, LogsTheFirstFewThenOneSummaryWithTheCountAtTheEnd) {
    LogCapture log;
    {
        WarningLimiter limiter("session s1", 3);
        for (int i = 0; i < 1000; ++i) {
            limiter.warn("stray line " + std::to_string(i));
        }
        // 1000 warnings less the 3 logged; the fourth brings the notice and is itself counted.
        EXPECT_EQ(limiter.suppressed(), 997u);
    }
    EXPECT_THAT(log.lines(), ElementsAre("stray line 0", "stray line 1", "stray line 2",
                                         "session s1: further warnings are counted, not logged",
                                         "session s1: 997 more warnings not logged"));
}

TEST(WarningLimiter, SummarisesAtIntervalsWhileWarningsKeepComing) {
    LogCapture log;
    {
        WarningLimiter limiter("session s2", 1, std::chrono::milliseconds(30));
        limiter.warn("first");
        limiter.warn("counted");
        // Outlasts the 30 ms interval, so the next warning brings a summary. That warning counts
        // too, which makes 2 with "counted"; the count then starts anew, leaving 1 for the end.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        limiter.warn("brings the summary");
        limiter.warn("after it");
    }
    EXPECT_THAT(log.lines(),
                ElementsAre("first", "session s2: further warnings are counted, not logged",
                            "session s2: 2 more warnings not logged",
                            "session s2: 1 more warning not logged"));
}

}  // namespace
}  // namespace gateway
