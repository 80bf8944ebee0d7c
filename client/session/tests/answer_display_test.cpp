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

// The same answer in each format, with and without a NULL text. Its rows: a plain value and
// one with a comma; SQL NULL and one with quotes; the text NULL (escaped on the wire) and the
// empty text; a line break and a tab.
const Lines kStyledAnswer = {"id, name",   "2",      "1", "a,b",   "NULL",
                             "say \"hi\"", "\\NULL", "",  "x\\ny", "t\tz"};

struct StyleCase {
    const char* name;
    RowStyle style;
    Lines lines;
    Heading heading;
    std::string shown;
};

class StyleTest : public testing::TestWithParam<StyleCase> {};

TEST_P(StyleTest, WritesTheRowsInTheChosenFormat) {
    const StyleCase& c = GetParam();
    std::string out;
    appendRows(c.lines, c.heading, out, {}, c.style);
    EXPECT_EQ(out, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, StyleTest,
    testing::Values(
        StyleCase{"PlainAsAlways",
                  {},
                  kStyledAnswer,
                  Heading::Shown,
                  "\nid, name\n1, a,b\nNULL, say \"hi\"\nNULL, \nx\ny, t\tz"},
        StyleCase{"PlainWithNullText",
                  {RowFormat::Plain, "(null)"},
                  kStyledAnswer,
                  Heading::Shown,
                  "\nid, name\n1, a,b\n(null), say \"hi\"\nNULL, \nx\ny, t\tz"},
        StyleCase{"Csv",
                  {RowFormat::Csv, {}},
                  kStyledAnswer,
                  Heading::Shown,
                  "id,name\r\n1,\"a,b\"\r\n,\"say \"\"hi\"\"\"\r\nNULL,\"\"\r\n\"x\ny\",t\tz\r\n"},
        StyleCase{
            "CsvWithNullText",
            {RowFormat::Csv, "N,A"},
            kStyledAnswer,
            Heading::Shown,
            "id,name\r\n1,\"a,b\"\r\n\"N,A\",\"say \"\"hi\"\"\"\r\nNULL,\"\"\r\n\"x\ny\",t\tz\r\n"},
        StyleCase{"Tsv",
                  {RowFormat::Tsv, {}},
                  kStyledAnswer,
                  Heading::Shown,
                  "id\tname\n1\ta,b\n\\N\tsay \"hi\"\nNULL\t\nx\\ny\tt\\tz\n"},
        StyleCase{"TsvWithNullText",
                  {RowFormat::Tsv, ""},
                  kStyledAnswer,
                  Heading::Shown,
                  "id\tname\n1\ta,b\n\tsay \"hi\"\nNULL\t\nx\\ny\tt\\tz\n"},
        // A heading that does not split into one name per column is one name.
        StyleCase{"CsvHeadingThatDoesNotSplit",
                  {RowFormat::Csv, {}},
                  {"a, b, c", "2", "1", "2"},
                  Heading::Shown,
                  "\"a, b, c\"\r\n1,2\r\n"},
        StyleCase{"CsvWithoutHeading",
                  {RowFormat::Csv, {}},
                  {"TABLES", "2", "t", "TABLE"},
                  Heading::Hidden,
                  "t,TABLE\r\n"},
        StyleCase{"CsvNoRows", {RowFormat::Csv, {}}, {"a", "1"}, Heading::Shown, "a\r\n"},
        // A failure told in row layout stays the gateway's line, whatever the format.
        StyleCase{"CsvFailureAsItCame",
                  {RowFormat::Csv, {}},
                  {"ERROR [42S02] no such table", "0"},
                  Heading::Shown,
                  "\nERROR [42S02] no such table"}),
    [](const testing::TestParamInfo<StyleCase>& info) { return info.param.name; });

TEST(AnswerDisplayTest, DelimitedRowsThatRunOutFail) {
    std::string out;
    EXPECT_THROW(appendRows(Lines{"a, b", "2", "1", "2", "3"}, Heading::Shown, out, {},
                            {RowFormat::Csv, {}}),
                 DisplayError);
    EXPECT_EQ(out, "a,b\r\n1,2\r\n3");
}

}  // namespace
}  // namespace sqlclient
