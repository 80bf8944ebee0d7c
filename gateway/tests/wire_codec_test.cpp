#include "gateway/wire/wire_codec.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace gateway {
namespace {

// "東京" in Shift_JIS.
const std::string kTokyoSjis = "\x93\x8c\x8b\x9e";

TEST(WireCodec, ConvertsShiftJisBothWays) {
    WireCodec codec("SHIFT_JIS");
    EXPECT_FALSE(codec.passThrough());
    EXPECT_EQ(codec.toInternal(kTokyoSjis), std::optional<std::string>("東京"));
    EXPECT_EQ(codec.toWire("東京 ok"), kTokyoSjis + " ok");
}

TEST(WireCodec, RefusesInvalidInputAndMarksWhatTheWireCannotHold) {
    WireCodec codec("SHIFT_JIS");
    EXPECT_EQ(codec.toInternal("\x93"), std::nullopt);
    // The euro sign has no Shift_JIS form: it shows as question marks, the rest survives.
    const std::string wire = codec.toWire("a€b");
    EXPECT_EQ(wire.front(), 'a');
    EXPECT_EQ(wire.back(), 'b');
    EXPECT_NE(wire.find('?'), std::string::npos);
}

TEST(WireCodec, PassesValidUtf8ThroughAndRejectsUnknownCharsets) {
    WireCodec codec("utf8");
    EXPECT_TRUE(codec.passThrough());
    for (const std::string valid :
         {"", "plain ASCII", "\xc2\x80", "\xdf\xbf", "\xe0\xa0\x80", "\xed\x9f\xbf", "\xee\x80\x80",
          "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "東京タワー"}) {
        EXPECT_EQ(codec.toInternal(valid), std::optional<std::string>(valid)) << valid;
        EXPECT_EQ(codec.toWire(valid), valid);
    }
    EXPECT_THROW(WireCodec("NO-SUCH-CHARSET"), std::runtime_error);
}

struct InvalidUtf8 {
    const char* form;
    std::string bytes;
    // The answer text it becomes: "?" for each byte that is not part of a character.
    std::string answered;
};

// Every way UTF-8 can be malformed, inside otherwise valid text: a UTF-8 wire refuses it in a
// request as the other wires refuse their own invalid bytes, and an answer holding it (text
// a database kept as it was given) shows each bad byte as "?".
TEST(WireCodec, Utf8WireRefusesEveryMalformedFormAndAnswersItAsQuestionMarks) {
    const std::vector<InvalidUtf8> cases = {
        {"overlong slash in two bytes", "\xc0\xaf", "??"},
        {"overlong NUL in two bytes", "\xc1\x80", "??"},
        {"overlong in three bytes", "\xe0\x80\xaf", "???"},
        {"overlong in four bytes", "\xf0\x80\x80\xaf", "????"},
        {"high surrogate", "\xed\xa0\x80", "???"},
        {"low surrogate", "\xed\xbf\xbf", "???"},
        {"surrogate pair", "\xed\xa0\xbd\xed\xb8\x80", "??????"},
        {"lone continuation byte", "\x80", "?"},
        {"continuation bytes after a character", "\xc3\xa9\xbf", "\xc3\xa9?"},
        {"two-byte form cut short", "\xc3", "?"},
        {"three-byte form cut short", "\xe6\x9d", "??"},
        {"four-byte form cut short", "\xf0\x9f\x98", "???"},
        {"lead byte before ASCII", "\xe6x", "?x"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "????"},
        {"five-byte form", "\xf8\x88\x80\x80\x80", "?????"},
        {"bytes FE and FF", "\xfe\xff", "??"},
    };
    WireCodec codec("UTF-8");
    for (const InvalidUtf8& c : cases) {
        const std::string text = "a" + c.bytes + "b";
        EXPECT_EQ(codec.toInternal(text), std::nullopt) << c.form;
        EXPECT_FALSE(WireCodec::isValidUtf8(text)) << c.form;
        EXPECT_EQ(codec.toWire(text), "a" + c.answered + "b") << c.form;
    }
}

TEST(WireCodec, WholeCharactersKeepsACharacterCutShortForTheNextPiece) {
    const std::string tokyo = "東京";
    EXPECT_EQ(WireCodec::wholeCharacters(tokyo), tokyo.size());
    for (std::size_t cut = 1; cut < 3; ++cut) {
        EXPECT_EQ(WireCodec::wholeCharacters(tokyo.substr(0, 3 + cut)), 3u) << cut;
    }
    EXPECT_EQ(WireCodec::wholeCharacters("ab"), 2u);
    // A stray continuation byte is not waited for: it is invalid whatever follows.
    EXPECT_EQ(WireCodec::wholeCharacters("a\x80"), 2u);
}

}  // namespace
}  // namespace gateway
