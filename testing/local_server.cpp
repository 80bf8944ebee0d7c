#include "testing/local_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "base/errno_text.h"
#include "base/unique_fd.h"

namespace testsupport {

std::uint16_t freeLoopbackPort() {
    const base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        throw std::runtime_error("cannot make a socket to pick a port: " + base::errnoText(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot pick a free loopback port: " + base::errnoText(errno));
    }
    return ntohs(address.sin_port);
}

std::string randomPassword() {
    std::random_device random;
    std::uniform_int_distribution<int> digit(0, 15);
    std::string password;
    for (int i = 0; i < 24; ++i) {
        password.push_back("0123456789abcdef"[digit(random)]);
    }
    return password;
}

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testsupport
