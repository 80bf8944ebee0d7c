#include "gateway/wire_codec.h"

#include <gtest/gtest.h>

#include <stdexcept>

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

TEST(WireCodec, PassesUtf8ThroughAndRejectsUnknownCharsets) {
    WireCodec codec("utf8");
    EXPECT_TRUE(codec.passThrough());
    EXPECT_EQ(codec.toInternal("\xff"), std::optional<std::string>("\xff"));
    EXPECT_THROW(WireCodec("NO-SUCH-CHARSET"), std::runtime_error);
}

}  // namespace
}  // namespace gateway
