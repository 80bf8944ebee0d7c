#include "base/memory_map.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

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

}  // namespace
