/*
 * Checks the container writer and reader against each other and against byte offsets worked out by
 * hand. Writer tests build a block, compare its raw words with known layouts, then parse it and
 * look each class up again. Reader tests start from a built block or one assembled word by word,
 * and a refusal must come with a message naming the expected reason, so that a block refused by a
 * different check fails the test. A parsed container holds views into its block, so a test that
 * reads entries keeps the block in a local variable for as long as the container.
 */
#include "vm/class_container.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vm {
namespace {

using ::testing::HasSubstr;

// Decodes independently of the reader, so a byte-order mistake made in both writer and reader
// still shows. The caller ensures that at + 3 lies inside the block. Only the top byte needs the
// cast: bytes promote to int, and one of 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t wordAt(const std::vector<std::uint8_t>& block, std::size_t at) {
    return block[at] | block[at + 1] << 8 | block[at + 2] << 16 |
           static_cast<std::uint32_t>(block[at + 3]) << 24;
}

// Overwrites four existing bytes, lowest first, and never grows the block: 44 becomes 44, 0, 0, 0.
void setWord(std::vector<std::uint8_t>& block, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        block[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::vector<std::uint8_t> bytes(std::size_t size, std::uint8_t fill) {
    return std::vector<std::uint8_t>(size, fill);
}

// The sizes and offsets of the two shipped applications' containers: the
// writer must lay out exactly these from the names and sizes alone.
struct KnownEntry {
    const char* name;
    std::uint32_t nameOffset;
    std::uint32_t dataOffset;
    std::uint32_t dataSize;
};

struct KnownLayout {
    const char* label;
    std::vector<KnownEntry> entries;
    std::size_t totalSize;
};

// Declared ahead of the suite that uses KnownLayout as its parameter. GoogleTest finds it by
// argument-dependent lookup and prints the label in place of the struct's raw bytes.
void PrintTo(const KnownLayout& layout, std::ostream* os);

class WriterLayoutTest : public ::testing::TestWithParam<KnownLayout> {};

TEST_P(WriterLayoutTest, PlacesNamesAndDataBackToBack) {
    const KnownLayout& layout = GetParam();
    std::vector<ClassFile> files;
    for (const KnownEntry& e : layout.entries) {
        // The fill byte is the low byte of the size, 333 giving 77 for instance. It differs
        // between the entries of each layout, so data handed back for the wrong entry cannot
        // compare equal.
        files.push_back({e.name, bytes(e.dataSize, static_cast<std::uint8_t>(e.dataSize))});
    }
    const std::vector<std::uint8_t> block = buildClassContainer(files);

    // Fatal, because wordAt does not check bounds and a shorter block would be read past its end.
    ASSERT_EQ(block.size(), layout.totalSize);
    EXPECT_EQ(std::string(block.begin(), block.begin() + 4), "DNRC");
    EXPECT_EQ(wordAt(block, 4), layout.entries.size());
    EXPECT_EQ(wordAt(block, 8), 1u);
    EXPECT_EQ(wordAt(block, 12), 0u);
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        SCOPED_TRACE(layout.entries[i].name);
        // Entries are 12 bytes apart, with the size before the data offset. For the second
        // calculator entry, words 28, 32 and 36 hold 76, 5181 and 451.
        EXPECT_EQ(wordAt(block, 16 + 12 * i), layout.entries[i].nameOffset);
        EXPECT_EQ(wordAt(block, 20 + 12 * i), layout.entries[i].dataSize);
        EXPECT_EQ(wordAt(block, 24 + 12 * i), layout.entries[i].dataOffset);
    }

    const auto container = ClassContainer::parse(block);
    ASSERT_TRUE(container.has_value());
    ASSERT_EQ(container->entries().size(), files.size());
    for (const ClassFile& file : files) {
        const ClassContainer::Entry* entry = container->find(file.name);
        ASSERT_NE(entry, nullptr) << file.name;
        EXPECT_EQ(std::vector<std::uint8_t>(entry->data.begin(), entry->data.end()), file.data);
    }
}

// The numbers follow from the layout rules. Four calculator entries end the table at 16 + 12 * 4 =
// 64, where the first name starts; its 11 bytes and NUL put the second at 76. The names end at
// 118, where the data begins, and 118 + 333 = 451 starts the second data. The labels become part
// of the test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(ShippedApplications, WriterLayoutTest,
                         ::testing::Values(KnownLayout{"calculator",
                                                       {{"Morvadine$1", 64, 118, 333},
                                                        {"Morvadine$IvjEventHandler", 76, 451,
                                                         5181},
                                                        {"Morvadine", 102, 5632, 35353},
                                                        {"Noyau", 112, 40985, 9584}},
                                                       50569},
                                           KnownLayout{"client",
                                                       {{"NetWork", 88, 139, 6439},
                                                        {"RWMenu", 96, 6578, 1270},
                                                        {"ClientFrame", 103, 7848, 2716},
                                                        {"Alert", 115, 10564, 2053},
                                                        {"Client", 121, 12617, 14608},
                                                        {"ResultData", 128, 27225, 483}},
                                                       27708}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ClassContainerWriter, RefusesNamesItCannotStore) {
    EXPECT_THROW(buildClassContainer({{"", {1}}}), std::invalid_argument);
    // The explicit length keeps the NUL inside the string; built from the literal alone it would
    // be "A", a valid name.
    EXPECT_THROW(buildClassContainer({{std::string("A\0B", 3), {1}}}), std::invalid_argument);
}

TEST(ClassContainerReader, AcceptsEmptyContainersAndEmptyData) {
    // With no entries the table ends at 16, exactly the block's size, which the reader still
    // accepts.
    const std::vector<std::uint8_t> emptyBlock = buildClassContainer({});
    const auto empty = ClassContainer::parse(emptyBlock);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->entries().empty());
    EXPECT_EQ(empty->find("Noyau"), nullptr);

    // Both data offsets are 44 here, since "A" takes no bytes. The reader records no region for
    // empty data, so the shared offset is not an overlap.
    const std::vector<std::uint8_t> emptyDataBlock = buildClassContainer({{"A", {}}, {"B", {7}}});
    const auto withEmptyData = ClassContainer::parse(emptyDataBlock);
    ASSERT_TRUE(withEmptyData.has_value());
    ASSERT_NE(withEmptyData->find("A"), nullptr);
    EXPECT_TRUE(withEmptyData->find("A")->data.empty());
}

TEST(ClassContainerReader, ComparesNamesExactly) {
    const std::vector<std::uint8_t> block =
        buildClassContainer({{"Noyau", {1}}, {"Morvadine", {2}}});
    const auto container = ClassContainer::parse(block);
    ASSERT_TRUE(container.has_value());
    ASSERT_NE(container->find("Morvadine"), nullptr);
    EXPECT_EQ(container->find("Morvadine")->data[0], 2);
    EXPECT_EQ(container->find("morvadine"), nullptr);
    // A stored name's prefix must not match: find compares whole names.
    EXPECT_EQ(container->find("Morva"), nullptr);
    EXPECT_EQ(container->find(""), nullptr);
}

TEST(ClassContainerReader, AcceptsAnyNonOverlappingOrder) {
    // Data before names and entries in reverse order are still a valid layout.
    std::vector<std::uint8_t> block = bytes(16 + 24 + 4 + 4, 0);
    std::copy_n("DNRC", 4, block.begin());
    setWord(block, 4, 2);
    // The four regions touch without overlapping: data 40..42 and 42..44, names with their NULs
    // 44..46 and 46..48. A region may begin exactly where the one before it ends.
    setWord(block, 16, 44), setWord(block, 20, 2), setWord(block, 24, 40);  // "B", data 40..42
    setWord(block, 28, 46), setWord(block, 32, 2), setWord(block, 36, 42);  // "C", data 42..44
    block[44] = 'B';
    block[46] = 'C';
    const auto container = ClassContainer::parse(block);
    ASSERT_TRUE(container.has_value());
    // Comparing addresses, not contents, shows that the entry points into the block itself.
    EXPECT_EQ(container->find("C")->data.data(), block.data() + 42);
}

// A container laid out by hand: entries with empty data whose names start at
// the given offsets into `tail`, the bytes after the entry table.
std::vector<std::uint8_t> namesAt(const std::vector<std::uint32_t>& offsets,
                                  const std::string& tail) {
    const std::uint32_t tableEnd = 16 + 12 * static_cast<std::uint32_t>(offsets.size());
    std::vector<std::uint8_t> block(tableEnd, 0);
    std::copy_n("DNRC", 4, block.begin());
    setWord(block, 4, static_cast<std::uint32_t>(offsets.size()));
    setWord(block, 8, 1);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        setWord(block, 16 + 12 * i, tableEnd + offsets[i]);
        // Empty data still needs an offset at or after the table's end, or the reader would refuse
        // the entry for that. The size word stays 0, so only names can overlap.
        setWord(block, 24 + 12 * i, tableEnd);
    }
    block.insert(block.end(), tail.begin(), tail.end());
    return block;
}

// Names that start inside one another are found by where they end, and a name
// used twice is found among them before any overlap is reported.
TEST(ClassContainerReader, ReadsNamesThatShareBytes) {
    std::vector<std::uint32_t> suffixes(3000);
    for (std::uint32_t i = 0; i < suffixes.size(); ++i) {
        suffixes[i] = i;
    }
    // The appended NUL is shared by all 3000 names. The table ends at 16 + 12 * 3000 = 36016, so
    // entry 2 starts at 36017, inside entry 1. All lengths differ, so no name counts as used
    // twice.
    const std::string run = std::string(suffixes.size(), 'a') + '\0';
    const struct {
        const char* label;
        std::vector<std::uint32_t> offsets;
        // Tails with inner NULs are built with an explicit length. In the second case the names
        // are "ab", "b" and "ab": the first one's hash is extended from that of "b", the third's
        // is computed directly, and the two must agree for the repeat to be found.
        std::string tail;
        const char* reason;
    } cases[] = {
        {"suffixes of one run", suffixes, run,
         "the name of entry 2 of 3000 (from 36017) overlaps the name of entry 1"},
        {"a name used twice, once as a run through a second name's start",
         {0, 1, 3},
         std::string("ab\0ab\0", 6),
         "entry 3 of 3: the name 'ab' is used twice"},
        {"names of one length that differ", {0, 1, 3}, std::string("ab\0ba\0", 6), "overlaps"},
        {"a name that runs through another to the end", {0, 1}, "abc", "entry 1 of 2: its name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string error;
        EXPECT_FALSE(ClassContainer::parse(namesAt(c.offsets, c.tail), &error).has_value());
        EXPECT_THAT(error, HasSubstr(c.reason));
    }
}

// One malformed container per row: a valid two-entry container ("Ab" with 4
// bytes, "Cd" with 3 bytes) with one change, and a word the reason must name.
struct Refusal {
    const char* label;
    // A plain function pointer, so the lambdas in the table cannot capture anything; each changes
    // the block it is given in place.
    void (*damage)(std::vector<std::uint8_t>& block);
    const char* reasonWord;
};

// Layout of the base container: table 16..40, names "Ab" 40..43 and "Cd"
// 43..46, data 46..50 and 50..53.
std::vector<std::uint8_t> baseContainer() {
    return buildClassContainer({{"Ab", {1, 2, 3, 4}}, {"Cd", {5, 6, 7}}});
}

// Words 16, 20 and 24 are the first entry's name offset, data size and data offset; 28, 32 and 36
// are the second's. Several values sit right at a bound: a count of 3 would end the table at 52,
// still inside the 53 bytes, while 4 ends it at 64. The size 0xFFFFFFFF at offset 50 would wrap to
// an end of 49 in 32 bits and look valid.
const Refusal kRefusals[] = {
    {"ShorterThanHeader", [](auto& b) { b.resize(15); }, "header"},
    {"WrongMagic", [](auto& b) { b[3] = 'X'; }, "magic"},
    {"CountTooLarge", [](auto& b) { setWord(b, 4, 0xFFFFFFFF); }, "entry count"},
    {"CountOneTooMany", [](auto& b) { setWord(b, 4, 4); }, "past the end"},
    {"NamePastEnd", [](auto& b) { setWord(b, 28, 53); }, "name offset"},
    {"NameInsideTable", [](auto& b) { setWord(b, 16, 20); }, "name offset"},
    {"NameWithoutNul",
     [](auto& b) {
         // Cutting at 45 removes the NUL of "Cd" and all data. Both entries get empty data at 45,
         // the new end, which is allowed; otherwise the first entry's data would be refused before
         // the second name is looked at.
         b.resize(45), setWord(b, 32, 0), setWord(b, 36, 45), setWord(b, 20, 0), setWord(b, 24, 45);
     },
     "no NUL"},
    {"EmptyName", [](auto& b) { setWord(b, 28, 42); }, "empty"},
    {"DataPastEnd", [](auto& b) { setWord(b, 32, 4); }, "outside"},
    {"DataSumOverflows32Bits", [](auto& b) { setWord(b, 32, 0xFFFFFFFF), setWord(b, 36, 50); },
     "outside"},
    {"DataOffsetPastEnd", [](auto& b) { setWord(b, 36, 0xFFFFFFFF), setWord(b, 32, 0); },
     "outside"},
    {"DataInsideHeader", [](auto& b) { setWord(b, 24, 0); }, "outside"},
    {"DataOverlapsData", [](auto& b) { setWord(b, 36, 48); }, "overlaps"},
    {"DataOverlapsName", [](auto& b) { setWord(b, 24, 42); }, "overlaps"},
    {"NamesOverlap", [](auto& b) { setWord(b, 28, 41); }, "overlaps"},
    // Overlaps of exactly one byte, at either end of a region.
    {"DataOverlapsDataByOneByte", [](auto& b) { setWord(b, 36, 49); }, "overlaps"},
    {"DataOverlapsNameNulByOneByte", [](auto& b) { setWord(b, 24, 45); }, "overlaps"},
    {"DataOverlapsNameStartByOneByte", [](auto& b) { setWord(b, 20, 1), setWord(b, 24, 43); },
     "overlaps"},
    {"NameOverlapsDataEndByOneByte",
     [](auto& b) {
         // The second name becomes "E" at 49..51 and its data moves to 51..53, so byte 49, the
         // last of the first entry's data, is the only one claimed twice.
         b[49] = 'E', b[50] = 0, setWord(b, 28, 49), setWord(b, 36, 51), setWord(b, 32, 2);
     },
     "overlaps"},
    {"DuplicateName", [](auto& b) { b[43] = 'A', b[44] = 'b'; }, "twice"},
};

void PrintTo(const Refusal& refusal, std::ostream* os) {
    *os << refusal.label;
}
void PrintTo(const KnownLayout& layout, std::ostream* os) {
    *os << layout.label;
}

class ReaderRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(ReaderRefusalTest, RefusesWithReason) {
    std::vector<std::uint8_t> block = baseContainer();
    // Proves the undamaged block valid, so the refusal below can only come from the row's change.
    ASSERT_TRUE(ClassContainer::parse(block).has_value());
    GetParam().damage(block);
    // A copy of exactly the damaged size, so that AddressSanitizer sees any
    // read past the end.
    const std::vector<std::uint8_t> exact(block.begin(), block.end());
    std::string error;
    EXPECT_FALSE(ClassContainer::parse(exact, &error).has_value());
    EXPECT_THAT(error, HasSubstr("class container: "));
    EXPECT_THAT(error, HasSubstr(GetParam().reasonWord));
    // Puts the full message in GoogleTest's report, where its wording can be read even when the
    // test passes.
    RecordProperty("reason", error);
}

INSTANTIATE_TEST_SUITE_P(Malformed, ReaderRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vm
