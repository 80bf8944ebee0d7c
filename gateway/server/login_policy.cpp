#include "gateway/server/login_policy.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <netdb.h>
#include <netinet/in.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>

#include "gateway/backend/sqlite/demo_database.h"

namespace gateway {

namespace {

bool loopbackEntry(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&v6)) {
            return true;
        }
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

}  // namespace

bool LoginPolicy::isLoopback(const std::string& address) {
    // The empty address means every interface to the listener.
    if (address.empty()) {
        return false;
    }
    // Resolved the way the listener resolves it, so that a name such as "localhost" is judged
    // by the addresses the gateway would really listen on.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(address.c_str(), "0", &hints, &found); rc != 0) {
        throw std::runtime_error(fmt::format("cannot listen on {}: {}", address, gai_strerror(rc)));
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (!loopbackEntry(entry->ai_addr)) {
            return false;
        }
    }
    return found != nullptr;
}

std::vector<std::string> LoginPolicy::openSources(const GatewayConfig& config) {
    if (config.sources.empty()) {
        return {DemoDatabase::kName};
    }
    std::vector<std::string> open;
    for (const auto& [name, source] : config.sources) {
        if (!source.databaseChecksLogin() && !source.users) {
            open.push_back(name);
        }
    }
    return open;
}

void LoginPolicy::check(const GatewayConfig& config) {
    if (isLoopback(config.listenAddress)) {
        return;
    }
    const std::string where =
        config.listenAddress.empty() ? std::string("every address") : config.listenAddress;
    const std::vector<std::string> open = openSources(config);
    if (!open.empty()) {
        throw std::runtime_error(fmt::format(
            "listening on {}, beyond loopback, needs a users table for every sqlite and "
            "connection data source, and these have none: {} (make the hashes with sqlgateway "
            "--hash-password, or listen on 127.0.0.1)",
            where, fmt::join(open, ", ")));
    }
    if (!config.tlsCert.empty()) {
        return;
    }
    if (!config.allowPlaintextNetwork) {
        throw std::runtime_error(fmt::format(
            "listening on {}, beyond loopback, needs TLS (tls_cert and tls_key), so that "
            "passwords and data do not cross the network in the clear; set "
            "allow_plaintext_network = true to listen without it",
            where));
    }
    spdlog::warn(
        "listening on {}, beyond loopback, without TLS (allow_plaintext_network): passwords "
        "and data cross the network in the clear",
        where);
}

}  // namespace gateway
