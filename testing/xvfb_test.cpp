#include "testing/xvfb.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

// Whether something accepts connections on the display's local socket.
bool answers(const std::string& display) {
    const std::string path = "/tmp/.X11-unix/X" + display.substr(1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The inode of the display's local socket, or 0 when there is none.
ino_t socketInode(const std::string& display) {
    struct stat status {};
    return ::stat(("/tmp/.X11-unix/X" + display.substr(1)).c_str(), &status) == 0 ? status.st_ino
                                                                                  : 0;
}

TEST(Xvfb, ServesItsDisplayAndCleansUpWhenItEnds) {
    std::string display;
    ino_t socket = 0;
    {
        const testsupport::Xvfb server({"-screen", "0", "640x480x24"});
        if (server.display().empty() && server.failure().find("not on PATH") != std::string::npos) {
            GTEST_SKIP() << server.failure();
        }
        ASSERT_FALSE(server.display().empty()) << server.failure();
        display = server.display();
        EXPECT_EQ(display.find_first_not_of("0123456789", 1), std::string::npos) << display;
        EXPECT_TRUE(answers(display)) << display;
        socket = socketInode(display);
        EXPECT_NE(socket, 0u) << display;
    }
    // Ended by request, not killed: the server removed its socket. (Another
    // server may have taken the number since and made a socket of its own.)
    EXPECT_NE(socketInode(display), socket) << display;
}

TEST(Xvfb, AServerThatCannotStartSaysWhy) {
    const testsupport::Xvfb missing({}, "/nonexistent/Xvfb");
    EXPECT_EQ(missing.display(), "");
    EXPECT_NE(missing.failure().find("/nonexistent/Xvfb"), std::string::npos) << missing.failure();
    // Xvfb refuses an option it does not know and tells so on standard error.
    const testsupport::Xvfb refused({"-no-such-option"});
    if (refused.failure().find("not on PATH") != std::string::npos) {
        GTEST_SKIP() << refused.failure();
    }
    EXPECT_EQ(refused.display(), "");
    EXPECT_NE(refused.failure().find("-no-such-option"), std::string::npos) << refused.failure();
}

}  // namespace
