#include "text_codec.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

namespace {

std::string convert(TextCodec::Direction direction, const std::string& charset,
                    const std::string& text) {
    TextCodec codec(direction, charset);
    std::string out;
    codec.convert(text, out);
    return out;
}

struct CodecCase {
    const char* name;
    TextCodec::Direction direction;
    const char* charset;
    std::string input;
    std::string expected;
};

void PrintTo(const CodecCase& c, std::ostream* os) {
    *os << c.name;
}

class TextCodecCases : public ::testing::TestWithParam<CodecCase> {};

TEST_P(TextCodecCases, Converts) {
    const CodecCase& c = GetParam();
    EXPECT_EQ(convert(c.direction, c.charset, c.input), c.expected);
}

using D = TextCodec::Direction;
INSTANTIATE_TEST_SUITE_P(
    Table, TextCodecCases,
    ::testing::Values(
        CodecCase{"Utf8WireCopies", D::ToWire, "UTF-8", "日本語 \xFF", "日本語 \xFF"},
        CodecCase{"ShiftJisOut", D::ToWire, "SHIFT_JIS", "a日本語", "a\x93\xFA\x96\x7B\x8C\xEA"},
        CodecCase{"ShiftJisIn", D::FromWire, "SHIFT_JIS", "\x90\xDA\x91\xB1", "接続"},
        // A character the wire's set cannot hold goes out as one "?", whatever its length.
        CodecCase{"UnmappableOut", D::ToWire, "SHIFT_JIS", "a😀b", "a?b"},
        // A byte that is not valid Shift_JIS, and a lead byte cut off at the end.
        CodecCase{"InvalidIn", D::FromWire, "SHIFT_JIS",
                  "a\xFF"
                  "b\x93",
                  "a\xEF\xBF\xBD"
                  "b\xEF\xBF\xBD"},
        // A stateful set returns to its initial state at the end of each text.
        CodecCase{"StatefulEndsInInitialState", D::ToWire, "ISO-2022-JP", "日本",
                  "\x1B$BF|K\\\x1B(B"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextCodec, LongTextIsConvertedWhole) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "接続";
    }
    std::string wire = convert(D::ToWire, "SHIFT_JIS", text);
    EXPECT_EQ(wire.size(), 4u * 5000u);
    EXPECT_EQ(convert(D::FromWire, "SHIFT_JIS", wire), text);
}

TEST(TextCodec, UnknownCharsetIsRefusedWithItsName) {
    try {
        TextCodec codec(D::ToWire, "NO-SUCH-SET");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("NO-SUCH-SET"), std::string::npos) << e.what();
    }
}

}  // namespace
