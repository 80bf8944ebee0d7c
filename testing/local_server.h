#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

// Calls start with a loopback port picked free, and again with another when it throws (another
// process may have taken the port in between), three times at most. Returns the port of the
// start that succeeded; else throws std::runtime_error "the <server> server did not start"
// with each attempt's error and the text of the log that log() names after the last one.
std::uint16_t startOnFreePort(const std::string& server,
                              const std::function<void(std::uint16_t port)>& start,
                              const std::function<std::filesystem::path()>& log);

// Hands path to the system user that runs a server when the tests run as root. Throws
// std::runtime_error when there is no such user or the change of owner fails.
void giveToSystemUser(const std::filesystem::path& path, const std::string& user);

// The ODBC driver library named fileName in the usual folders of ODBC drivers (the folders of
// alsoIn after the fixed ones, then the multiarch ones); empty when it is in none of them.
std::filesystem::path findOdbcDriver(const std::string& fileName,
                                     const std::vector<std::filesystem::path>& alsoIn = {});

// connection followed by the extra settings ("Name=value;..."), ended by a ';'.
std::string withSettings(std::string connection, const std::string& extra);

// The lines of a client program's output as rows, their values (separated by separator)
// joined by '|'.
std::vector<std::string> outputRows(const std::string& output, char separator = '|');

}  // namespace testsupport
