#include "base/memory_map.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "base/temporary_folder.h"

namespace {

std::string text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(MemoryMap, MapsAWholeFileAndKeepsItsBytesWhereTheyAreWhenMoved) {
    const base::TemporaryFolder folder("memory-map");
    std::ofstream(folder / "file", std::ios::binary) << "mapped bytes";
    std::ofstream(folder / "empty", std::ios::binary).flush();

    std::optional<base::MemoryMap> map = base::MemoryMap::mapFile((folder / "file").string());
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(text(map->bytes()), "mapped bytes");
    const void* address = map->address();
    base::MemoryMap moved = std::move(*map);
    EXPECT_EQ(moved.address(), address);
    EXPECT_EQ(map->address(), nullptr);
    EXPECT_TRUE(map->bytes().empty());
    EXPECT_EQ(text(moved.bytes()), "mapped bytes");

    const auto empty = base::MemoryMap::mapFile((folder / "empty").string());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->bytes().empty());
}

TEST(MemoryMap, SaysWhichStepFailedOnWhichFile) {
    const base::TemporaryFolder folder("memory-map");
    const std::string missing = (folder / "missing").string();
    std::string error;
    EXPECT_FALSE(base::MemoryMap::mapFile(missing, &error).has_value());
    EXPECT_EQ(error, "cannot open " + missing + ": No such file or directory");
    EXPECT_FALSE(base::MemoryMap::mapFile(folder.path().string(), &error).has_value());
    EXPECT_EQ(error, folder.path().string() + " is not a regular file");
    EXPECT_FALSE(base::MemoryMap::mapFile(missing).has_value());
}

TEST(MemoryMap, AdoptsAnyRangeAndGivesItUpOnRequest) {
    const std::size_t length = 4096;
    void* first =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(first, MAP_FAILED);
    void* second =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(second, MAP_FAILED);
    base::MemoryMap map(first, length);
    EXPECT_EQ(map.length(), length);
    map.reset(second, length);  // unmaps the first range
    EXPECT_EQ(map.address(), second);
    EXPECT_EQ(map.release(), second);
    EXPECT_EQ(map.address(), nullptr);
    EXPECT_EQ(map.length(), 0u);
    // Still mapped: released, not unmapped.
    static_cast<char*>(second)[0] = 'x';
    EXPECT_EQ(::munmap(second, length), 0);
}

// Whether the page at `address` is mapped in this process.
bool mapped(const void* address) {
    unsigned char resident = 0;
    return ::mincore(const_cast<void*>(address), 1, &resident) == 0;
}

struct KeepCase {
    const char* label;
    std::size_t offset;
    std::size_t length;
    std::size_t firstPage;  // the pages kept, [firstPage, endPage)
    std::size_t endPage;
};

void PrintTo(const KeepCase& c, std::ostream* os) {
    *os << c.label;
}

class MemoryMapKeepOnly : public testing::TestWithParam<KeepCase> {};

// A file of five pages and a bit; each byte tells its page and place.
TEST_P(MemoryMapKeepOnly, KeepsThePagesOfTheRangeInPlaceAndGivesBackTheRest) {
    const KeepCase& c = GetParam();
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (page != 4096) {
        GTEST_SKIP() << "the cases are written for pages of 4 KiB";
    }
    const std::size_t size = 5 * page + 100;
    std::string contents(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        contents[i] = static_cast<char>('a' + (i / page) * 3 + i % 7);
    }
    const base::TemporaryFolder folder("memory-map");
    std::ofstream(folder / "file", std::ios::binary) << contents;
    std::optional<base::MemoryMap> map = base::MemoryMap::mapFile((folder / "file").string());
    ASSERT_TRUE(map.has_value());
    const auto* start = static_cast<const std::uint8_t*>(map->address());
    const std::span<const std::uint8_t> wanted = map->bytes().subspan(c.offset, c.length);

    map->keepOnly(c.offset, c.length);

    for (std::size_t p = 0; p < 6; ++p) {
        EXPECT_EQ(mapped(start + p * page), p >= c.firstPage && p < c.endPage) << "page " << p;
    }
    if (c.length == 0) {
        EXPECT_EQ(map->address(), nullptr);
        return;
    }
    EXPECT_EQ(map->address(), start + c.firstPage * page);
    EXPECT_EQ(text(wanted), contents.substr(c.offset, c.length));
    const auto* end = map->bytes().data() + map->bytes().size();
    EXPECT_TRUE(map->bytes().data() <= wanted.data() && wanted.data() + wanted.size() <= end);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, MemoryMapKeepOnly,
    testing::Values(KeepCase{"AcrossTwoPagesInside", 2 * 4096 + 10, 4096, 2, 4},
                    KeepCase{"FromTheStart", 0, 5, 0, 1},
                    KeepCase{"IntoTheLastPartPage", 4 * 4096 + 50, 4096 + 50, 4, 6},
                    KeepCase{"NothingAtAll", 3 * 4096, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
