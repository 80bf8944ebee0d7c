/*
 * Checks line splitting on whole texts through splitLines and on chunked input through
 * LineSplitter. The helper feed keeps one splitter for all its chunks, so a CR that ends one chunk
 * still matters when the next arrives.
 */
#include "base/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SplitCase {
    std::string text;
    std::vector<std::string> lines;
};

class SplitLinesTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitLinesTest, EndsLinesAtLfCrAndCrLf) {
    // The views point into the parameter's own string, which outlives them.
    const std::vector<std::string_view> lines = base::splitLines(GetParam().text);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), GetParam().lines);
}

// In "a\r\r\n" the first CR ends "a", and the second forms a CR LF that ends an empty line.
INSTANTIATE_TEST_SUITE_P(
    Texts, SplitLinesTest,
    ::testing::Values(SplitCase{"", {}}, SplitCase{"a", {"a"}}, SplitCase{"a\n", {"a"}},
                      SplitCase{"\n", {""}}, SplitCase{"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
                      SplitCase{"a\n\r\nb", {"a", "", "b"}}, SplitCase{"a\r\r\n", {"a", ""}},
                      SplitCase{"a\n\rb", {"a", "", "b"}}, SplitCase{"a\rb\r", {"a", "b"}},
                      SplitCase{"\n\na\r\n\r\n", {"", "", "a", ""}},
                      SplitCase{" a \t\r\n", {" a \t"}}));

// Feeds `chunks` one after the other and gathers the lines, as a socket
// reader does with what each read delivered.
std::vector<std::string> feed(const std::vector<std::string>& chunks) {
    base::LineSplitter splitter;
    std::vector<std::string> lines;
    std::string pending;
    for (const std::string& chunk : chunks) {
        std::string_view input = chunk;
        while (!input.empty()) {
            const base::LineSplitter::Piece piece = splitter.take(input);
            // A line may arrive over several chunks, so its parts gather here until a piece is
            // marked ended.
            pending.append(piece.text);
            if (piece.ended) {
                lines.push_back(std::move(pending));
                pending.clear();
            }
        }
    }
    // A last line without an end mark stays in pending and is not returned.
    return lines;
}

TEST(LineSplitterTest, CrLfSplitAcrossInputsIsOneLineEnd) {
    // The empty chunk never reaches take, so the CR after "two" is still remembered and the final
    // LF is dropped.
    EXPECT_EQ(feed({"one\r", "\ntwo\r", "", "\n"}), (std::vector<std::string>{"one", "two"}));
    // A CR at the end of one input and a CR at the start of the next are two
    // line ends.
    EXPECT_EQ(feed({"one\r", "\rtwo\n"}), (std::vector<std::string>{"one", "", "two"}));
    EXPECT_EQ(feed({"o", "n", "e\n"}), (std::vector<std::string>{"one"}));
}

TEST(LineSplitterTest, ClearForgetsAPendingCr) {
    base::LineSplitter splitter;
    std::string_view input = "a\r";
    EXPECT_TRUE(splitter.take(input).ended);
    splitter.clear();
    input = "\nb";
    // Without clear the LF would be dropped as the rest of a CR LF, and take would return "b" with
    // ended false.
    const base::LineSplitter::Piece piece = splitter.take(input);
    EXPECT_TRUE(piece.ended);
    EXPECT_EQ(piece.text, "");
}

}  // namespace
