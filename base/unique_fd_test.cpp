/*
 * Follows raw descriptor numbers through moves, release, reset and close, asking the kernel
 * whether each is still open.
 */
#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool isOpen(int fd) {
    // Only EBADF means closed; another fcntl failure still counts as open.
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

TEST(UniqueFdTest, ClosesOnceWhateverPathTheOwnerTakes) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        base::UniqueFd first(raw);
        base::UniqueFd second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), raw);
        base::UniqueFd third;
        third = std::move(second);
        EXPECT_TRUE(isOpen(raw));
    }
    // Only third still held the descriptor, so its destructor closed it.
    EXPECT_FALSE(isOpen(raw));

    raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    base::UniqueFd released(raw);
    EXPECT_EQ(released.release(), raw);
    EXPECT_TRUE(isOpen(raw));
    base::UniqueFd reset;
    reset.reset(raw);
    EXPECT_EQ(reset.close(), 0);
    EXPECT_FALSE(reset.valid());
    EXPECT_FALSE(isOpen(raw));
    // With -1 held, close returns 0 without a system call.
    EXPECT_EQ(reset.close(), 0);
}

}  // namespace
