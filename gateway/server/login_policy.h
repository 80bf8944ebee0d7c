#pragma once

#include <string>
#include <vector>

#include "gateway/config/gateway_config.h"

namespace gateway {

// LoginPolicy decides whether the gateway may offer its data sources on the address it is
// configured to listen on. SQLite and connection-string sources do not check a client's login
// themselves: without a users table they accept anyone, which is only allowed while nobody
// but this machine can reach the gateway, on a loopback address. ODBC data sources get the
// client's user and password, and their database checks them.
class LoginPolicy {
public:
    // True when every address that address stands for is a loopback one (127.0.0.0/8, ::1,
    // or IPv4-mapped 127.x). The empty address, the wildcard ones ("0.0.0.0", "::") and any
    // other are not. Throws std::runtime_error when address is not understood at all.
    static bool isLoopback(const std::string& address);

    // The names of the sources that accept any login: SQLite and connection-string sources
    // without a users table, and the embedded demo when no source is configured.
    static std::vector<std::string> openSources(const GatewayConfig& config);

    // Throws std::runtime_error, naming the address and the open sources, when config listens
    // beyond loopback while some source accepts any login; and when it listens beyond
    // loopback without TLS, unless allow_plaintext_network says so (a warning is logged
    // then).
    static void check(const GatewayConfig& config);
};

}  // namespace gateway
