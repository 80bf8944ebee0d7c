#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

// Helpers of the private database servers that tests start (PostgresCluster, MariadbServer).

// A TCP port of 127.0.0.1 that is free now: the system picks it for a socket that is then
// closed. Another process could take it before the server binds it, so a server that does not
// start is tried again on another. Throws std::runtime_error.
std::uint16_t freeLoopbackPort();
// 24 random hexadecimal digits, for a test login.
std::string randomPassword();
// The whole text of a file; empty when it cannot be read.
std::string fileText(const std::filesystem::path& file);

}  // namespace testsupport
