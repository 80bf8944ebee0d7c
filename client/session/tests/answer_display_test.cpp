#include "answer_display.h"

#include <gtest/gtest.h>

namespace sqlclient {
namespace {

using Lines = std::vector<std::string>;

TEST(AnswerDisplayTest, PlainPutsALineFeedBeforeEachLine) {
    std::string out = "kept";
    appendPlain(Lines{"a", "", "b"}, out);
    EXPECT_EQ(out, "kept\na\n\nb");
}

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
    EXPECT_EQ(out, c.shown);
}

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
                    RowsCase{{}, Heading::Hidden, "", true},
                    // A failure in row layout: the error as the heading, no columns, no rows.
                    // It shows once, with or without headings ("$shtables").
                    RowsCase{{"ERROR [42S02] no such table: x", "0"},
                             Heading::Shown,
                             "\nERROR [42S02] no such table: x",
                             false},
                    RowsCase{{"ERROR [42S02] no such table: x", "0"},
                             Heading::Hidden,
                             "\nERROR [42S02] no such table: x",
                             false},
                    RowsCase{{"TABLES", "2"}, Heading::Hidden, "", false}));

// Drained, the rows reach the drain in pieces that end with whole rows, and
// the pieces with what is left make the same text as the display in one go.
TEST(AnswerDisplayTest, DrainTakesWholeRowsAndLosesNothing) {
    Lines lines = {"id, v", "2"};
    for (int row = 0; row < 20000; ++row) {
        lines.push_back(std::to_string(row));
        lines.push_back(row % 7 == 0 ? "a\\b\nc" : "値" + std::to_string(row));
    }
    std::string whole;
    appendRows(lines, Heading::Shown, whole);

    std::string drained;
    int pieces = 0;
    std::string out;
    appendRows(lines, Heading::Shown, out, [&](std::string& text) {
        EXPECT_GE(text.size(), kDrainSize);
        drained += text;
        text.clear();
        ++pieces;
    });
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(drained + out, whole);
    // Every piece ended with a row: the rest begins a row.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), '\n');
}

TEST(AnswerDisplayTest, FailureSaysWhy) {
    std::string out;
    try {
        appendRows(Lines{"h", "n/a"}, Heading::Shown, out);
        FAIL() << "no failure";
    } catch (const DisplayError& error) {
        EXPECT_NE(std::string(error.what()).find("\"n/a\""), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace sqlclient
