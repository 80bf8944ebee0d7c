#include "gateway/wire/answer_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

#include "base/tcp_socket.h"
#include "gateway/tests/socket_pair.h"
#include "gateway/wire/row_answer.h"

namespace gateway {
namespace {

// The answer units on one end of a socket pair; the test reads what they sent from the other.
class AnswerWriterTest : public testing::Test {
protected:
    // Each test gets its own pair, so bytes left over from a failed test cannot reach the next.
    void SetUp() override { std::tie(writeEnd_, readEnd_) = connectedSocketPair(); }

    // Everything sent so far (the answers of these tests fit the socket's buffer).
    std::string sent() {
        std::string bytes;
        char buffer[4096];
        for (;;) {
            // MSG_DONTWAIT makes an empty socket return -1 instead of blocking, and that is what
            // ends the loop while the write end is still open. Reading to the end also leaves the
            // pair empty for the next answerOf in the same test.
            const ssize_t got = ::recv(readEnd_.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0) {
                return bytes;
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
    }

    std::string answerOf(const std::string& charset,
                         const std::function<void(AnswerWriter&)>& write) {
        WireCodec codec(charset);
        AnswerWriter answers(writeEnd_.fd(), codec);
        write(answers);
        // A failed write is reported with its own reason here, apart from the byte mismatch it
        // would also cause.
        EXPECT_FALSE(answers.failed()) << answers.error();
        return sent();
    }

    base::TcpSocket writeEnd_;
    base::TcpSocket readEnd_;
};

// Rows (1, NULL) and (2, 'NULL'), fetched one after the other.
void twoRows(RowAnswer& answer) {
    answer.value("1");
    // A missing value goes out as NULL, while the text "NULL" below gets a leading backslash, so a
    // reader can tell them apart.
    answer.value(std::nullopt);
    answer.endRow();
    answer.value("2");
    answer.value("NULL");
    answer.endRow();
}

// One callback may send several answers; bytes is then all of them in the order sent.
struct AnswerCase {
    const char* name;
    std::function<void(AnswerWriter&)> write;
    std::string bytes;
};

TEST_F(AnswerWriterTest, WritesEachLayoutByteForByte) {
    const std::vector<std::string> names = {"id", "note"};
    const std::vector<AnswerCase> cases = {
        {"plain lines are escaped",
         [](AnswerWriter& out) {
             // The count line says 3 and leaves out the end mark. A line break becomes \n and a
             // backslash is doubled, so each text stays on one line; a text equal to the end mark
             // gets a backslash in front so that it does not end the answer early, and an empty
             // text is still a counted line.
             out.sendPlain({"a\nb\\c", "$ENDLINE$", ""});
         },
         "3\r\na\\nb\\\\c\r\n\\$ENDLINE$\r\n\r\n$ENDLINE$\r\n"},
        {"error", [](AnswerWriter& out) { out.sendError("[42S02] no such table: t"); },
         "1\r\nERROR [42S02] no such table: t\r\n$ENDLINE$\r\n"},
        {"outcome in row layout: a heading, no columns",
         [](AnswerWriter& out) { out.sendOutcome("1 row affected", AnswerLayout::Rows); },
         "2\r\n1 row affected\r\n0\r\n$ENDLINE$\r\n"},
        {"failure in row layout: the error as the heading, no columns",
         [](AnswerWriter& out) {
             // In row layout the count of 2 covers the heading and the column count 0; in plain
             // layout the same failure is a single line.
             out.sendFailure("[42S02] no such\ntable", AnswerLayout::Rows);
             out.sendFailure("[42S02] no such table", AnswerLayout::Plain);
         },
         "2\r\nERROR [42S02] no such\\ntable\r\n0\r\n$ENDLINE$\r\n"
         "1\r\nERROR [42S02] no such table\r\n$ENDLINE$\r\n"},
        {"outcome in plain layout",
         [](AnswerWriter& out) { out.sendOutcome("done", AnswerLayout::Plain); },
         "1\r\ndone\r\n$ENDLINE$\r\n"},
        {"rows layout",
         [&](AnswerWriter& out) {
             // After -1 and the heading comes the column count, 2, and then one line for each
             // value, so a reader needs that count to find where a row ends.
             RowAnswer answer(out, names, AnswerLayout::Rows, {});
             twoRows(answer);
             EXPECT_EQ(answer.limitReached(), std::nullopt);
             answer.finish();
         },
         "-1\r\nid, note\r\n2\r\n1\r\nNULL\r\n2\r\n\\NULL\r\n$ENDLINE$\r\n"},
        {"plain layout counts the rows",
         [&](AnswerWriter& out) {
             RowAnswer answer(out, names, AnswerLayout::Plain, {});
             twoRows(answer);
             answer.finish();
             // A single row is counted as "(1 row)", and a carriage return in a column name is
             // escaped as in a value.
             RowAnswer one(out, {"a\rb"}, AnswerLayout::Plain, {});
             one.value("x");
             one.endRow();
             one.finish();
         },
         "-1\r\nid, note\r\n1, NULL\r\n2, \\NULL\r\n(2 rows)\r\n$ENDLINE$\r\n"
         "-1\r\na\\rb\r\nx\r\n(1 row)\r\n$ENDLINE$\r\n"},
        {"a failure is a last row, padded to the columns",
         [&](AnswerWriter& out) {
             RowAnswer answer(out, names, AnswerLayout::Rows, {});
             answer.value("1");
             answer.value("a");
             answer.endRow();
             // The error takes the first column and an empty line fills the second, which keeps
             // the lines a multiple of the column count. In plain layout it is one line, with no
             // row count after it.
             answer.fail("[HY000] disk\nfull");
             answer.finish();
             RowAnswer plain(out, names, AnswerLayout::Plain, {});
             plain.fail("[HY000] gone");
             plain.finish();
         },
         "-1\r\nid, note\r\n2\r\n1\r\na\r\nERROR [HY000] disk\\nfull\r\n\r\n$ENDLINE$\r\n"
         "-1\r\nid, note\r\nERROR [HY000] gone\r\n$ENDLINE$\r\n"},
    };
    for (const AnswerCase& c : cases) {
        EXPECT_EQ(answerOf("UTF-8", c.write), c.bytes) << c.name;
    }
}

TEST_F(AnswerWriterTest, LimitsCutTheRowsWithANotice) {
    const std::vector<std::string> names = {"id", "note"};
    const std::string rowsCut = answerOf("UTF-8", [&](AnswerWriter& out) {
        RowAnswer answer(out, names, AnswerLayout::Rows, {2, 0});
        answer.value("1");
        answer.value("a");
        answer.endRow();
        EXPECT_EQ(answer.limitReached(), std::nullopt);
        answer.value("2");
        answer.value("b");
        answer.endRow();
        const std::optional<std::string> notice = answer.limitReached();
        ASSERT_EQ(notice, "answer cut after 2 rows: the gateway's limit is 2 rows");
        answer.cut(*notice);
        answer.finish();
    });
    EXPECT_EQ(rowsCut,
              "-1\r\nid, note\r\n2\r\n1\r\na\r\n2\r\nb\r\n"
              "answer cut after 2 rows: the gateway's limit is 2 rows\r\n\r\n$ENDLINE$\r\n");

    // The byte limit counts the answer's lines from its count line on; a cut plain answer
    // has no row count.
    const std::string bytesCut = answerOf("UTF-8", [&](AnswerWriter& out) {
        out.sendPlain({"an earlier answer does not count"});
        RowAnswer answer(out, names, AnswerLayout::Plain, {0, 22});
        // "-1\r\nid, note\r\n" is 14 bytes, "1, abc\r\n" 8 more: the limit exactly.
        EXPECT_EQ(answer.limitReached(), std::nullopt);
        answer.value("1");
        answer.value("abc");
        answer.endRow();
        const std::optional<std::string> notice = answer.limitReached();
        ASSERT_EQ(notice, "answer cut after 1 rows: the gateway's limit is 22 bytes");
        answer.cut(*notice);
        answer.finish();
    });
    EXPECT_EQ(bytesCut.substr(bytesCut.find("-1\r\n")),
              "-1\r\nid, note\r\n1, abc\r\n"
              "answer cut after 1 rows: the gateway's limit is 22 bytes\r\n$ENDLINE$\r\n");
}

// A row whose values take the answer past the byte limit is not sent, not even its first
// values: the answer ends with the notice where it would have begun, in either layout.
TEST_F(AnswerWriterTest, ByteLimitCutsBeforeTheRowThatWouldPassIt) {
    const std::vector<std::string> names = {"id", "note"};
    const std::string longValue(5000, 'x');
    struct Case {
        AnswerLayout layout;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {AnswerLayout::Rows,
         "-1\r\nid, note\r\n2\r\n1\r\na\r\n"
         "answer cut after 1 rows: the gateway's limit is 1000 bytes\r\n\r\n$ENDLINE$\r\n"},
        {AnswerLayout::Plain,
         "-1\r\nid, note\r\n1, a\r\n"
         "answer cut after 1 rows: the gateway's limit is 1000 bytes\r\n$ENDLINE$\r\n"},
    };
    for (const Case& c : cases) {
        const std::string sent = answerOf("UTF-8", [&](AnswerWriter& out) {
            RowAnswer answer(out, names, c.layout, {0, 1000});
            answer.value("1");
            answer.value("a");
            answer.endRow();
            EXPECT_EQ(answer.limitReached(), std::nullopt);
            answer.value("2");
            EXPECT_FALSE(answer.rowTooLong());
            // The long value comes in pieces, as a backend hands it over.
            for (std::size_t at = 0; at < longValue.size(); at += 700) {
                answer.append(std::string_view(longValue).substr(at, 700));
            }
            answer.endValue(false);
            ASSERT_TRUE(answer.rowTooLong());
            answer.cut(answer.limitReached().value_or("no notice"));
            answer.finish();
        });
        EXPECT_EQ(sent, c.expected);
    }
}

// A value handed over in pieces, cut anywhere (inside a character, an escape or the first
// bytes that decide whether the value is "NULL"), goes out exactly as the whole value does.
TEST_F(AnswerWriterTest, ValuesInPiecesAnswerAsTheWholeValue) {
    const std::vector<std::string> values = {"NULL", "$ENDLINE$", "$ENDLINE$!", "東京\\\n\r",
                                             std::string(3000, 'y') + "東京\n"};
    for (const std::string charset : {"UTF-8", "SHIFT_JIS"}) {
        for (const std::string& value : values) {
            const auto rowOf = [&](std::size_t piece) {
                return answerOf(charset, [&](AnswerWriter& out) {
                    for (const AnswerLayout layout : {AnswerLayout::Rows, AnswerLayout::Plain}) {
                        RowAnswer answer(out, {"v", "w"}, layout, {});
                        for (std::size_t at = 0; at < value.size(); at += piece) {
                            answer.append(std::string_view(value).substr(at, piece));
                        }
                        answer.endValue(false);
                        answer.value("z");
                        answer.endRow();
                        answer.finish();
                    }
                });
            };
            const std::string whole = rowOf(value.size());
            for (const std::size_t piece : {1, 2, 5}) {
                EXPECT_EQ(rowOf(piece), whole) << charset << " " << value << " " << piece;
            }
        }
    }
}

// A long value goes out in parts: a character cut at the border of a part, or of a piece the
// backend handed over, still reaches the wire whole.
TEST_F(AnswerWriterTest, LongValueKeepsItsCharactersAcrossTheParts) {
    std::string value;
    std::string sjis;
    for (int i = 0; i < 12000; ++i) {
        value += "東京";
        sjis += "\x93\x8c\x8b\x9e";
    }
    for (const std::size_t piece : {std::size_t{7}, value.size()}) {
        const std::string sent = answerOf("SHIFT_JIS", [&](AnswerWriter& out) {
            RowAnswer answer(out, {"v"}, AnswerLayout::Rows, {});
            for (std::size_t at = 0; at < value.size(); at += piece) {
                answer.append(std::string_view(value).substr(at, piece));
            }
            answer.endValue(false);
            answer.endRow();
            answer.finish();
        });
        EXPECT_EQ(sent, "-1\r\nv\r\n1\r\n" + sjis + "\r\n$ENDLINE$\r\n") << piece;
    }
}

// A long name goes out in parts too: its characters, cut anywhere by the parts, and its escapes
// as in a short one, after an empty name that takes no separator.
TEST_F(AnswerWriterTest, LongHeadingKeepsItsCharactersAcrossTheParts) {
    std::string name;
    std::string utf8;
    std::string sjis;
    for (int i = 0; i < 12000; ++i) {
        name += "東京";
        utf8 += "東京";
        sjis += "\x93\x8c\x8b\x9e";
    }
    for (const auto& [charset, wire] : {std::pair{"SHIFT_JIS", sjis}, std::pair{"UTF-8", utf8}}) {
        std::string names = name;
        std::string heading = wire;
        if (std::string_view(charset) == "UTF-8") {
            names.insert(30000, "\r\n\\");
            heading.insert(30000, "\\r\\n\\\\");
        }
        const std::string sent = answerOf(charset, [&](AnswerWriter& out) {
            RowAnswer answer(out, {"", names, "x"}, AnswerLayout::Rows, {});
            answer.finish();
        });
        EXPECT_EQ(sent, "-1\r\n" + heading + ", x\r\n3\r\n$ENDLINE$\r\n") << charset;
    }
}

// A row longer than what the answer holds goes out while it is read; a failure in it then ends
// the row that has begun (its missing values empty) before the error's own row.
TEST_F(AnswerWriterTest, FailureInsideALongRowKeepsTheLayout) {
    const std::string longValue(100000, 'q');
    const std::string sent = answerOf("UTF-8", [&](AnswerWriter& out) {
        RowAnswer answer(out, {"a", "b", "c"}, AnswerLayout::Rows, {});
        answer.value(longValue);
        answer.append("partial");
        answer.fail("[HY000] gone");
        answer.finish();
    });
    EXPECT_EQ(sent, "-1\r\na, b, c\r\n3\r\n" + longValue + "\r\npartial\r\n\r\n" +
                        "ERROR [HY000] gone\r\n\r\n\r\n$ENDLINE$\r\n");
}

TEST_F(AnswerWriterTest, AnswersInTheWiresCharacterSet) {
    const std::string answer = answerOf("SHIFT_JIS", [](AnswerWriter& out) {
        RowAnswer rows(out, {"東京"}, AnswerLayout::Rows, {});
        // The one euro sign is three bytes in UTF-8, and three question marks are expected for it;
        // the letters around it are unchanged.
        rows.value("a€b");
        rows.endRow();
        rows.finish();
    });
    // "東京" in Shift_JIS; the euro sign has no Shift_JIS form and goes out as "?".
    EXPECT_EQ(answer, "-1\r\n\x93\x8c\x8b\x9e\r\n1\r\na???b\r\n$ENDLINE$\r\n");
}

}  // namespace
}  // namespace gateway
