#include "answer_list.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sqlclient {

namespace {

using Lines = std::vector<std::string>;

TEST(AnswerListTest, KeepsEveryLineAsGivenEmptyOnesAndBytesOfAnyKindIncluded) {
    const Lines given = {
        "", "a", "", "東京", std::string("nul\0inside", 10), std::string(70000, 'x'), "last"};
    AnswerList list;
    for (const std::string& line : given) {
        list.push_back(line);
    }
    ASSERT_EQ(list.size(), given.size());
    EXPECT_EQ(list, given);
    EXPECT_EQ(list.front(), "");
    EXPECT_EQ(list.back(), "last");
    EXPECT_EQ(list[4].size(), 10u);
    EXPECT_EQ(list.toStrings(), given);
    // The iterators walk the same lines, both ways.
    EXPECT_EQ(std::string(*(list.end() - 1)), "last");
    EXPECT_EQ(list.end() - list.begin(), static_cast<std::ptrdiff_t>(given.size()));
}

// Past 4 GiB the stored 32-bit line ends wrap around. A list whose ends keep 4 or 8 bits
// wraps after 16 or 256 bytes: lines that end exactly on a wrap, empty lines just before and
// after one, and lines long enough to pass several wraps at once must all come back whole,
// read in order and at random, and again once the list is cleared and filled anew.
TEST(AnswerListTest, LinesStayWholeWhereTheirStoredEndsWrapAround) {
    constexpr std::size_t kLengths[] = {0, 1,   3,   12, 0, 0, 16,  15, 1,  0, 17,   40, 0,
                                        5, 255, 256, 1,  0, 0, 600, 2,  14, 0, 1000, 7,  0};
    for (const unsigned endBits : {4U, 8U}) {
        Lines given;
        for (int round = 0; round < 3; ++round) {
            for (const std::size_t length : kLengths) {
                given.emplace_back(length, static_cast<char>('a' + given.size() % 26));
            }
        }
        AnswerList list(endBits);
        for (int fill = 0; fill < 2; ++fill) {
            for (const std::string& line : given) {
                list.push_back(line);
            }
            ASSERT_EQ(list.size(), given.size()) << endBits;
            EXPECT_EQ(list, given) << endBits;
            for (std::size_t i = given.size(); i-- > 0;) {
                ASSERT_EQ(list[i], given[i]) << "bits " << endBits << ", line " << i;
            }
            EXPECT_EQ(list.back(), given.back()) << endBits;
            list.clear();
        }
    }
}

// Cleared, the list forgets its lines and keeps its memory: the next answer of the same size
// takes no more.
TEST(AnswerListTest, ClearKeepsTheMemoryForTheNextAnswer) {
    AnswerList list;
    for (int i = 0; i < 100000; ++i) {
        list.push_back("row " + std::to_string(i));
    }
    const std::size_t held = list.capacityBytes();
    EXPECT_GE(held, 100000u * 4);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.begin(), list.end());
    for (int i = 0; i < 100000; ++i) {
        list.push_back("row " + std::to_string(99999 - i));
    }
    EXPECT_EQ(list.capacityBytes(), held);
    EXPECT_EQ(list[0], "row 99999");
    EXPECT_EQ(list[99999], "row 0");
    list.release();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.capacityBytes(), 0u);
    list = {"again"};
    EXPECT_EQ(list, Lines{"again"});
}

// A large answer runs past the first megabytes of both buffers (line bytes and line ends),
// where the pages are made differently; every line reads back whole, before and after the
// list is cleared and refilled over the same pages.
TEST(AnswerListTest, LargeAnswerStaysWholeAndRefillsItsPages) {
    constexpr int kLines = 700000;
    const auto line = [](int i, int salt) {
        return std::to_string(i * salt) +
               std::string(static_cast<std::size_t>(i % 37), static_cast<char>('a' + i % 26));
    };
    AnswerList list;
    for (int salt : {3, 7}) {
        list.clear();
        for (int i = 0; i < kLines; ++i) {
            list.push_back(line(i, salt));
        }
        ASSERT_EQ(list.size(), static_cast<std::size_t>(kLines));
        int wrong = 0;
        for (int i = 0; i < kLines; ++i) {
            wrong += list[static_cast<std::size_t>(i)] == line(i, salt) ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0) << "salt " << salt;
    }
}

// The line bytes lie in one mapping from their first byte on, whatever advice its pages got:
// a list that outgrows its address range is moved by remapping, which takes one mapping only.
TEST(AnswerListTest, BytesLieInOneMappingThatCanBeMoved) {
    AnswerList list;
    for (int i = 0; i < 200000; ++i) {
        list.push_back(std::string(30, 'x'));
    }
    const auto first = reinterpret_cast<std::uintptr_t>(list.front().data());
    std::ifstream maps("/proc/self/maps");
    std::string entry;
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    while (std::getline(maps, entry)) {
        std::istringstream fields(entry);
        char dash = 0;
        fields >> std::hex >> begin >> dash >> end;
        if (begin <= first && first < end) {
            break;
        }
    }
    ASSERT_TRUE(begin <= first && first < end) << "no mapping holds the list's bytes";
    EXPECT_EQ(begin, first);
    EXPECT_GT(end - begin, list.size() * 30);
}

// AddressSanitizer and ThreadSanitizer both reserve far more address space than the limit
// below leaves them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ANSWER_LIST_TEST_SANITIZED 1
#endif

#if !defined(ANSWER_LIST_TEST_SANITIZED)
// Fills a list of 300,000 lines under a 4 GiB limit on the address space and exits 0 when
// every line read back is whole.
[[noreturn]] void fillUnderAddressSpaceLimit() {
    const auto line = [](int i) {
        return "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 50), '.');
    };
    const rlimit limit{std::size_t{4} << 30, std::size_t{4} << 30};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
        std::_Exit(2);
    }
    AnswerList list;
    for (int i = 0; i < 300000; ++i) {
        list.push_back(line(i));
    }
    bool whole = list.size() == 300000;
    for (int i = 0; whole && i < 300000; i += 997) {
        whole = list[static_cast<std::size_t>(i)] == line(i);
    }
    std::_Exit(whole ? 0 : 1);
}
#endif

// Where the address space is limited (ulimit -v), the list cannot take its large range at
// once and grows by remapping instead; its lines stay whole across every move.
TEST(AnswerListTest, GrowsByRemappingWhereTheAddressSpaceIsLimited) {
#if defined(ANSWER_LIST_TEST_SANITIZED)
    GTEST_SKIP() << "the sanitizer needs more address space than the limit leaves";
#else
    EXPECT_EXIT(fillUnderAddressSpaceLimit(), testing::ExitedWithCode(0), "");
#endif
}

TEST(AnswerListTest, MovedListTakesTheLines) {
    AnswerList list = {"a", "b"};
    AnswerList moved = std::move(list);
    EXPECT_EQ(moved, (Lines{"a", "b"}));
    list = {"c"};
    EXPECT_EQ(list, Lines{"c"});
    EXPECT_FALSE(moved == (Lines{"a"}));
    EXPECT_FALSE(moved == (Lines{"a", "c"}));
}

}  // namespace

}  // namespace sqlclient
