/*
 * Checks how answer lines become display text appended to a string. The plain form is tested once,
 * and the row form runs through a table of cases that compares the text left behind whether or not
 * appendRows throws. A last test looks at the message of the failure.
 */
#include "answer_display.h"

#include <gtest/gtest.h>

namespace sqlclient {
namespace {

using Lines = std::vector<std::string>;

TEST(AnswerDisplayTest, PlainPutsALineFeedBeforeEachLine) {
    std::string out = "kept";
    appendPlain({"a", "", "b"}, out);
    EXPECT_EQ(out, "kept\na\n\nb");
}

// An answer in lines is a heading, a column count, then the values row by row; shown is the exact
// text expected in the output.
struct RowsCase {
    Lines lines;
    Heading heading;
    std::string shown;
    bool fails;
};

class RowsTest : public testing::TestWithParam<RowsCase> {};

TEST_P(RowsTest, ShowsRowsAndKeepsTheTextBeforeAFailure) {
    const RowsCase& c = GetParam();
    std::string out;
    if (c.fails) {
        EXPECT_THROW(appendRows(c.lines, c.heading, out), DisplayError);
    } else {
        EXPECT_NO_THROW(appendRows(c.lines, c.heading, out));
    }
    // This also runs after a throw, so text written before the failure must still be there.
    EXPECT_EQ(out, c.shown);
}

// Counts of 0 and -4 give one value per row, as 1 does. A count without values is no failure, but
// a missing or non-numeric count fails once the heading is out.
INSTANTIATE_TEST_SUITE_P(
    Answers, RowsTest,
    testing::Values(RowsCase{{"h", "3", "1", "2", "3", "4", "5", "6"},
                             Heading::Shown,
                             "\nh\n1, 2, 3\n4, 5, 6",
                             false},
                    // The values run out inside the second row.
                    RowsCase{
                        {"h", "3", "1", "2", "3", "4"}, Heading::Shown, "\nh\n1, 2, 3\n4, ", true},
                    RowsCase{{"TABLES", "2", "t", "TABLE"}, Heading::Hidden, "\nt, TABLE", false},
                    RowsCase{{"h", "1", "x", "y"}, Heading::Shown, "\nh\nx\ny", false},
                    RowsCase{{"h", "0", "x", "y"}, Heading::Shown, "\nh\nx\ny", false},
                    RowsCase{{"h", "-4", "x"}, Heading::Shown, "\nh\nx", false},
                    RowsCase{{"h", "2"}, Heading::Shown, "\nh", false},
                    RowsCase{{"h"}, Heading::Shown, "\nh", true},
                    RowsCase{{"h", "two", "x"}, Heading::Shown, "\nh", true},
                    RowsCase{{}, Heading::Hidden, "", true}));

TEST(AnswerDisplayTest, FailureSaysWhy) {
    std::string out;
    try {
        appendRows({"h", "n/a"}, Heading::Shown, out);
        FAIL() << "no failure";
    } catch (const DisplayError& error) {
        EXPECT_NE(std::string(error.what()).find("\"n/a\""), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace sqlclient
