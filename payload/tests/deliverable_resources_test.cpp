/*
 * Checks the entries that make up a deliverable's resources: the launcher's string table block,
 * the main class name and the class container. The string table is compared with bytes assembled
 * here by hand and then decoded back, so the encoder is tested apart from the decoder. Damaged and
 * non-ASCII blocks go to the decoder alone. The name resource is tried at both ends of its
 * permitted length, and the last test fixes the order of the three entries.
 */
#include "payload/deliverable_resources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "payload/payload_error.h"

namespace payload {
namespace {

using ::testing::ElementsAre;

// The string table's bytes, spelled out independently of the encoder: sixteen
// counted UTF-16LE strings for 38192 to 38207, the messages at 38200 to 38205.
std::vector<std::uint8_t> expectedStringTable() {
    // Slots left null become the ten empty strings. Slot i stands for identifier 38192 + i, so
    // texts[8] is 38200.
    const char* texts[16] = {};
    texts[8] = "The Microsoft virtual machine does not support this application.";
    texts[9] = "Unable to start the application.  The Microsoft virtual machine cannot be found.";
    texts[10] = "Unable to start the application.  Unable to locate class file.";
    texts[11] = "Unable to start the application.  Invalid class resource.";
    texts[12] = "Unable to start the application.  No main class specified.";
    texts[13] =
        "Unable to start the application.  You may need to install a newer Microsoft virtual "
        "machine.";
    std::vector<std::uint8_t> bytes;
    for (const char* text : texts) {
        const std::string s = text ? text : "";
        // The count is in UTF-16 units, low byte first, and no terminator follows the text. The
        // messages are ASCII, so characters and units agree: the 64 characters of the first one
        // give 0x40, 0x00.
        bytes.push_back(static_cast<std::uint8_t>(s.size() & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(s.size() >> 8));
        for (char c : s) {
            bytes.push_back(static_cast<std::uint8_t>(c));
            bytes.push_back(0);
        }
    }
    return bytes;
}

TEST(StringTable, IsBlock2388InUsEnglishWithTheSixMessagesAsStored) {
    const platform::ResourceEntry table = stringTableResource();
    EXPECT_EQ(table.type, platform::kResourceTypeString);
    // A block holds sixteen identifiers and blocks are numbered from 1: 38192 / 16 + 1 = 2388.
    EXPECT_EQ(table.name, 2388);
    EXPECT_EQ(table.language, 1033);
    EXPECT_EQ(table.data, expectedStringTable());
}

TEST(StringTable, DecodesBackToTheSixteenStrings) {
    const auto strings = decodeStringTableBlock(stringTableResource().data);
    ASSERT_TRUE(strings);
    EXPECT_EQ(*strings, launcherStrings());
    EXPECT_EQ((*strings)[38204 - 38192],
              "Unable to start the application.  No main class specified.");
    int empty = 0;
    for (const std::string& s : *strings) {
        empty += s.empty();
    }
    EXPECT_EQ(empty, 10);
}

TEST(StringTable, DecodingRefusesBlocksCutShortOrWithBytesLeftOver) {
    auto block = stringTableResource().data;
    std::string error;
    // Strings 38192 to 38199 are empty (16 bytes); 38200 starts at 16.
    EXPECT_FALSE(decodeStringTableBlock(std::span(block).first(28), &error));
    // Of the 28 bytes, 18 are counts, which leaves 10 for a message that claims 128.
    EXPECT_THAT(error, ::testing::HasSubstr("run past the end"));
    // Seven empty strings take 14 bytes, so the fifteenth is half of the eighth count.
    EXPECT_FALSE(decodeStringTableBlock(std::span(block).first(15), &error));
    EXPECT_THAT(error, ::testing::HasSubstr("cut short"));
    block.push_back(0);
    EXPECT_FALSE(decodeStringTableBlock(block, &error));
    EXPECT_THAT(error, ::testing::HasSubstr("left over"));
}

TEST(StringTable, DecodesNonAsciiAndSurrogatePairs) {
    // String 0: U+00E9 and U+1F600 (a surrogate pair), then a lone surrogate.
    std::vector<std::uint8_t> block = {4, 0, 0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xD8};
    // String 0 takes 2 + 8 bytes. The 30 zero bytes are the counts of the other fifteen strings,
    // without which the block would be cut short.
    block.resize(block.size() + 30, 0);
    const auto strings = decodeStringTableBlock(block);
    ASSERT_TRUE(strings);
    // The pair decodes to one four-byte character, and the lone surrogate becomes U+FFFD, EF BF BD
    // in UTF-8.
    EXPECT_EQ((*strings)[0], "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

struct MainClassCase {
    std::size_t nameLength;
    std::size_t resourceSize;  // 0: refused
};

void PrintTo(const MainClassCase& c, std::ostream* os) {
    *os << c.nameLength << " letters";
}

class MainClassResource : public ::testing::TestWithParam<MainClassCase> {};

TEST_P(MainClassResource, HoldsTheNameAndOneNulWithinTheLauncherBuffer) {
    const std::string name(GetParam().nameLength, 'M');
    if (GetParam().resourceSize == 0) {
        EXPECT_THROW(mainClassResource(name), PayloadError);
        return;
    }
    const platform::ResourceEntry entry = mainClassResource(name);
    EXPECT_EQ(entry.type, platform::kResourceTypeRcData);
    EXPECT_EQ(entry.name, 1001);
    EXPECT_EQ(entry.language, 0);
    // Stops on a wrong size, since the lines below need at least one byte to step back from the
    // end.
    ASSERT_EQ(entry.data.size(), GetParam().resourceSize);
    EXPECT_EQ(std::string(entry.data.begin(), entry.data.end() - 1), name);
    EXPECT_EQ(entry.data.back(), 0);
}

// 1023 letters and the NUL make 1024 bytes, the largest size accepted; one letter more is refused,
// as is the empty name.
INSTANTIATE_TEST_SUITE_P(Sizes, MainClassResource,
                         ::testing::Values(MainClassCase{9, 10},  // "Morvadine"
                                           MainClassCase{6, 7},   // "Client"
                                           MainClassCase{1, 2}, MainClassCase{1023, 1024},
                                           MainClassCase{1024, 0}, MainClassCase{0, 0}));

TEST(MainClassResourceName, MorvadineGivesTenBytesAndANulInsideTheNameIsRefused) {
    EXPECT_EQ(mainClassResource("Morvadine").data.size(), 10u);
    // The explicit length of 10 keeps the NUL in the string; built from the bare literal, it would
    // end at "Mor" and be a valid name.
    EXPECT_THROW(mainClassResource(std::string("Mor\0vadine", 10)), PayloadError);
}

TEST(DeliverableResources, AreExactlyTheStringTableTheMainClassAndTheContainer) {
    const std::vector<std::uint8_t> container = {'D', 'N', 'R', 'C', 1, 2, 3};
    const auto entries = deliverableResources("Client", container);
    ASSERT_EQ(entries.size(), 3u);
    auto key = [](const platform::ResourceEntry& e) {
        return std::tuple(e.type, e.name, e.language);
    };
    EXPECT_THAT(
        (std::vector{key(entries[0]), key(entries[1]), key(entries[2])}),
        ElementsAre(std::tuple(6, 2388, 1033), std::tuple(10, 1001, 0), std::tuple(10, 1000, 0)));
    EXPECT_EQ(entries[1].data, (std::vector<std::uint8_t>{'C', 'l', 'i', 'e', 'n', 't', 0}));
    EXPECT_EQ(entries[2].data, container);
}

}  // namespace
}  // namespace payload
