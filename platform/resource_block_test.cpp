/*
 * Checks the block writers against exact bytes and the readers against both good and damaged
 * input. Round trips show that writer and reader agree, while the byte tables pin the layout
 * itself, which a mistake shared by both sides would slip past. The damage cases each start from
 * one valid block, change or cut it at one place and look for a matching piece of the error text.
 */
#include "platform/resource_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

namespace platform {
namespace {

// Copies up to the first NUL of `text` and leaves the NUL out.
std::vector<std::uint8_t> bytes(const char* text) {
    return std::vector<std::uint8_t>(text, text + std::strlen(text));
}

TEST(ResourceBlock, RoundTripKeepsOrderTypeNameLanguageAndData) {
    const std::vector<ResourceEntry> entries = {
        {kResourceTypeString, 2388, 1033, encodeStringTableBlock({"a", "b"})},
        {kResourceTypeRcData, 1001, 0, bytes("Morvadine\0x")},  // odd length: padding follows
        {kResourceTypeRcData, 1000, 0, {}},
        {kResourceTypeRcData, 7, 0, bytes("12345")},
    };
    // The data take 36, 9, 0 and 5 bytes, so entries with and without padding follow one another.
    // With the empty first entry the block comes to 216 bytes.
    const std::vector<std::uint8_t> block = buildResourceBlock(entries);
    ASSERT_EQ(block.size() % 4, 0u);
    std::string error;
    const auto views = parseResourceBlock(block, &error);
    ASSERT_TRUE(views) << error;
    // Equal counts also show that the empty first entry is not handed out as a resource.
    ASSERT_EQ(views->size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ((*views)[i].type, entries[i].type);
        EXPECT_EQ((*views)[i].name, entries[i].name);
        EXPECT_EQ((*views)[i].language, entries[i].language);
        EXPECT_EQ(std::vector<std::uint8_t>((*views)[i].data.begin(), (*views)[i].data.end()),
                  entries[i].data);
    }
}

TEST(ResourceBlock, LayoutIsThatOfACompiledResourceFile) {
    const auto block = buildResourceBlock({{kResourceTypeRcData, 1001, 0, bytes("abc")}});
    const std::vector<std::uint8_t> expected = {
        // empty first entry
        0, 0, 0, 0, 32, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0,  //
        0, 0, 0, 0, 0x30, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,         //
        // RT_RCDATA 1001, language 0, three bytes of data padded to four
        3, 0, 0, 0, 32, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0xFF, 0xFF, 0xE9, 0x03,  //
        0, 0, 0, 0, 0x30, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                //
        'a', 'b', 'c', 0};
    EXPECT_EQ(block, expected);
}

TEST(ResourceBlock, SkipsEntriesWithStringTypeOrName) {
    std::vector<std::uint8_t> block = buildResourceBlock({});
    // An entry whose name is the string "AB": header 8 + 4 + 6 (+2 padding) + 16 = 36 bytes.
    const std::vector<std::uint8_t> named = {
        2, 0, 0, 0, 36,   0,    0, 0, 0xFF, 0xFF, 10, 0, 'A', 0, 'B', 0, 0,   0,   0, 0,  //
        0, 0, 0, 0, 0x30, 0x10, 0, 0, 0,    0,    0,  0, 0,   0, 0,   0, 'x', 'y', 0, 0};
    block.insert(block.end(), named.begin(), named.end());
    const auto tail = buildResourceBlock({{kResourceTypeRcData, 5, 0, bytes("z")}});
    // Leaves out the second block's own empty first entry. In the middle of a block it would count
    // as an ordinary resource of type 0 and name 0, and two views would come back.
    block.insert(block.end(), tail.begin() + 32, tail.end());
    const auto views = parseResourceBlock(block);
    ASSERT_TRUE(views);
    // Finding the last entry proves that the named one was stepped over by its full 40 bytes: 36
    // of header, 2 of data and 2 of padding.
    ASSERT_EQ(views->size(), 1u);
    EXPECT_EQ((*views)[0].name, 5);
}

// One change to a valid block and a piece of the message it must cause. `value` is unused when
// `truncate` is set.
struct Damage {
    const char* what;
    std::size_t offset;  // byte to overwrite, or the new size when `truncate`
    std::uint8_t value;
    bool truncate;
    const char* errorPart;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the struct's
// raw bytes.
void PrintTo(const Damage& damage, std::ostream* out) {
    *out << damage.what;
}

class DamagedResourceBlock : public testing::TestWithParam<Damage> {};

// The valid block has 72 bytes: the empty entry at 0, the second header at 32 and its data at 64.
// Within that header, the data size is at 32, the header size at 36, the type at 40 and the name
// at 44.
TEST_P(DamagedResourceBlock, IsRefusedWithAReason) {
    std::vector<std::uint8_t> block =
        buildResourceBlock({{kResourceTypeRcData, 1001, 0, bytes("abcdefgh")}});
    const Damage& damage = GetParam();
    if (damage.truncate) {
        block.resize(damage.offset);
    } else {
        block[damage.offset] = damage.value;
    }
    std::string error;
    EXPECT_FALSE(parseResourceBlock(block, &error));
    EXPECT_NE(error.find(damage.errorPart), std::string::npos) << error;
}

// Each value gets past the checks that come before the one it aims at. Header size 240 exceeds the
// 40 bytes remaining, while 34 fits and fails on alignment alone. Cutting at 38 splits the header
// size field; cutting at 70 leaves 6 of 8 data bytes. With 'A' at 44 the name becomes a string
// that ends at the zero data version, so the fixed fields would start at 52 and end at 68, beyond
// the header's end at 64.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedResourceBlock,
    testing::Values(Damage{"empty", 0, 0, true, "empty"},
                    Damage{"header cut", 38, 0, true, "cut short"},
                    Damage{"data past end", 32, 0xFF, false, "runs past the end"},
                    Damage{"data cut", 70, 0, true, "runs past the end"},
                    Damage{"header too large", 36, 0xF0, false, "header size"},
                    Damage{"header too small", 36, 8, false, "header size"},
                    Damage{"header unaligned", 36, 34, false, "multiple of 4"},
                    Damage{"first entry not empty", 0, 1, false, "first entry"},
                    Damage{"string name without NUL", 44, 'A', false, "past the header"}),
    [](const auto& info) {
        // GoogleTest allows no spaces in the names of parameterised tests.
        std::string name = info.param.what;
        for (char& c : name) {
            if (c == ' ') {
                c = '_';
            }
        }
        return name;
    });

TEST(StringTableBlock, SixteenCountedUtf16StringsWithoutTerminators) {
    // The two characters take 2 and 3 bytes in UTF-8 but one unit each in UTF-16, so a count of
    // bytes would show up as 5 instead of 2.
    const auto data = encodeStringTableBlock({"", "é€", "x"});
    const std::vector<std::uint8_t> expected = {
        0, 0,                       // string 0: empty
        2, 0, 0xE9, 0, 0xAC, 0x20,  // string 1: U+00E9 U+20AC
        1, 0, 'x',  0,              // string 2
        0, 0, 0,    0, 0,    0,    0, 0, 0, 0, 0, 0, 0,
        0, 0, 0,    0, 0,    0,    0, 0, 0, 0, 0, 0, 0};  // 13 empty
    EXPECT_EQ(data, expected);
}

TEST(StringTableBlock, ReadsEachStringBackAndNothingPastACutBlock) {
    std::vector<std::string> strings(16);
    for (std::size_t i = 0; i < strings.size(); ++i) {
        // Every string gets its own length and letter, so a walk that lands on the wrong one is
        // noticed: string 0 is "é", string 1 "b", string 2 "ccé".
        strings[i] = std::string(i, static_cast<char>('a' + i)) + (i % 2 == 0 ? "é" : "");
    }
    const auto data = encodeStringTableBlock(strings);
    for (unsigned i = 0; i < 16; ++i) {
        const std::u16string expected =
            std::u16string(i, static_cast<char16_t>(u'a' + i)) + (i % 2 == 0 ? u"é" : u"");
        EXPECT_EQ(stringOfTableBlock(data, i), expected) << i;
    }
    EXPECT_FALSE(stringOfTableBlock(data, 16));
    // Strings 0 to 2 take 4, 4 and 8 bytes; the cut leaves string 3 its length
    // and one of its three units.
    const std::size_t cut = 4 + 4 + 8 + 2 + 2;
    const std::vector<std::uint8_t> shortBlock(data.begin(), data.begin() + cut);
    EXPECT_EQ(stringOfTableBlock(shortBlock, 2), u"cc\u00E9");
    EXPECT_FALSE(stringOfTableBlock(shortBlock, 3));
    // Fails for the same reason as string 3: the walk cannot get past the cut string on its way to
    // the last.
    EXPECT_FALSE(stringOfTableBlock(shortBlock, 15));
    EXPECT_FALSE(stringOfTableBlock({}, 0));
}

TEST(StringTableBlock, RefusesMoreThanSixteenStringsAndBadUtf8) {
    EXPECT_THROW(encodeStringTableBlock(std::vector<std::string>(17)), std::invalid_argument);
    // A lead byte without its continuation byte. One string passes the count check, so the
    // exception has to come from the UTF-8 conversion.
    EXPECT_THROW(encodeStringTableBlock({"\xC3"}), std::invalid_argument);
}

}  // namespace
}  // namespace platform
