#include "wire_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace sqlclient {

namespace {

enum class Way { ToWire, FromWire };

std::string convert(Way way, const std::string& charset, const std::string& text) {
    std::string out;
    if (way == Way::ToWire) {
        base::TextCodec encoder(base::TextCodec::Direction::FromUtf8, charset);
        encodeForWire(encoder, text, out);
    } else {
        base::TextCodec decoder(base::TextCodec::Direction::ToUtf8, charset);
        decodeFromWire(decoder, text, out);
    }
    return out;
}

struct CodecCase {
    const char* name;
    Way way;
    const char* charset;
    std::string input;
    std::string expected;
};

void PrintTo(const CodecCase& c, std::ostream* os) {
    *os << c.name;
}

class WireTextCases : public ::testing::TestWithParam<CodecCase> {};

TEST_P(WireTextCases, Converts) {
    const CodecCase& c = GetParam();
    EXPECT_EQ(convert(c.way, c.charset, c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WireTextCases,
    ::testing::Values(
        CodecCase{"Utf8WireCopies", Way::ToWire, "UTF-8", "日本語 \xFF", "日本語 \xFF"},
        CodecCase{"ShiftJisOut", Way::ToWire, "SHIFT_JIS", "a日本語", "a\x93\xFA\x96\x7B\x8C\xEA"},
        CodecCase{"ShiftJisIn", Way::FromWire, "SHIFT_JIS", "\x90\xDA\x91\xB1", "接続"},
        // A character the wire's set cannot hold goes out as one "?", whatever its length.
        CodecCase{"UnmappableOut", Way::ToWire, "SHIFT_JIS", "a😀b", "a?b"},
        // Bytes that are not UTF-8 at all: one "?" for a stray byte and its continuations.
        CodecCase{"InvalidUtf8Out", Way::ToWire, "SHIFT_JIS",
                  "a\xFF\x80\x80"
                  "b\xE6",
                  "a?b?"},
        // A byte that is not valid Shift_JIS, and a lead byte cut off at the end.
        CodecCase{"InvalidIn", Way::FromWire, "SHIFT_JIS",
                  "a\xFF"
                  "b\x93",
                  "a\xEF\xBF\xBD"
                  "b\xEF\xBF\xBD"},
        // A stateful set returns to its initial state at the end of each text.
        CodecCase{"StatefulEndsInInitialState", Way::ToWire, "ISO-2022-JP", "日本",
                  "\x1B$BF|K\\\x1B(B"},
        // ... and before the "?" that stands for a character it cannot hold.
        CodecCase{"StatefulReplacementInInitialState", Way::ToWire, "ISO-2022-JP", "日😀本",
                  "\x1B$BF|\x1B(B?\x1B$BK\\\x1B(B"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireText, LongTextIsConvertedWhole) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "接続";
    }
    std::string wire = convert(Way::ToWire, "SHIFT_JIS", text);
    EXPECT_EQ(wire.size(), 4u * 5000u);
    EXPECT_EQ(convert(Way::FromWire, "SHIFT_JIS", wire), text);
}

}  // namespace

}  // namespace sqlclient
