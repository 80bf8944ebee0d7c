#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace bench {

// sqlgateway run as a child process with a configuration file on a port the system picks (the
// first line it prints), its standard error thrown away. The destructor stops it with SIGTERM
// and waits for it. Copy and move deleted: one owner ends the process.
class GatewayChild {
public:
    // Throws std::runtime_error when the program prints no port.
    GatewayChild(const std::string& program, const std::filesystem::path& config);
    ~GatewayChild() noexcept;
    GatewayChild(const GatewayChild&) = delete;
    GatewayChild& operator=(const GatewayChild&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace bench
