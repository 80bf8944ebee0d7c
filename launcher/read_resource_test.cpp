/*
 * Each test installs a made-up resource block for the process, holding just resource 1001, and
 * calls ReadResource with buffers around its size. They pin down the exact fit, the reported
 * length and the refusals.
 */
#include "launcher/read_resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/resource_block.h"

namespace {

class ReadResourceTest : public testing::Test {
protected:
    // The bytes repeat the alphabet, so a test can compute the value expected at any offset.
    void install(std::size_t size) {
        std::vector<std::uint8_t> data(size);
        for (std::size_t i = 0; i < size; ++i) {
            data[i] = static_cast<std::uint8_t>('a' + i % 26);
        }
        platform::setProcessResourceBlockForTesting(
            platform::buildResourceBlock({{platform::kResourceTypeRcData, 1001, 0, data}}));
    }
    // The block is process-wide, so it is reset for whichever test follows.
    void TearDown() override { platform::setProcessResourceBlockForTesting(std::nullopt); }
};

TEST_F(ReadResourceTest, CopiesAResourceThatFitsExactlyWithoutTerminator) {
    install(1024);
    // Two spare bytes filled with '#' reveal a write past the resource's end.
    char buffer[1026];
    std::memset(buffer, '#', sizeof buffer);
    DWORD length = 1024;
    ASSERT_TRUE(ReadResource(1001, buffer, &length));
    EXPECT_EQ(length, 1024u);
    EXPECT_EQ(buffer[0], 'a');
    // 1023 % 26 is 9, so the last byte is 'j'.
    EXPECT_EQ(buffer[1023], static_cast<char>('a' + 1023 % 26));
    EXPECT_EQ(buffer[1024], '#');
}

TEST_F(ReadResourceTest, ALargerResourceFailsButReportsItsSize) {
    install(1025);
    char buffer[1024];
    DWORD length = 1024;
    EXPECT_FALSE(ReadResource(1001, buffer, &length));
    EXPECT_EQ(length, 1025u);
}

TEST_F(ReadResourceTest, AMissingResourceFailsWithLengthZeroAndTheReason) {
    install(4);
    char buffer[16];
    DWORD length = 16;
    EXPECT_FALSE(ReadResource(1000, buffer, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    // Either null pointer is refused before the lookup, even though resource 1001 exists.
    EXPECT_FALSE(ReadResource(1001, nullptr, &length));
    EXPECT_FALSE(ReadResource(1001, buffer, nullptr));
}

}  // namespace
