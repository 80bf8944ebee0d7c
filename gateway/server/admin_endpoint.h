#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "gateway/config/gateway_config.h"

namespace httplib {
class Server;
}

namespace gateway {

// AdminEndpoint is the gateway's HTTP endpoint for its operators, on a loopback address:
// GET /healthz answers 200 while the process serves, /readyz 200 when every data source can
// be reached (else 503 and the failures, one a line), /metrics the counters in Prometheus'
// text format. It runs cpp-httplib on a thread of its own and a small pool; the handlers are
// the owner's functions, called on that pool. Owned by the gateway.
class AdminEndpoint {
public:
    struct Handlers {
        // The text of /metrics.
        std::function<std::string()> metrics;
        // Why the gateway is not ready, one reason a line; empty when it is.
        std::function<std::string()> unready;
    };

    // Binds at once; throws std::runtime_error naming the address when it cannot.
    AdminEndpoint(const AdminAddress& address, Handlers handlers);
    ~AdminEndpoint();
    AdminEndpoint(const AdminEndpoint&) = delete;
    AdminEndpoint& operator=(const AdminEndpoint&) = delete;
    AdminEndpoint(AdminEndpoint&&) = delete;
    AdminEndpoint& operator=(AdminEndpoint&&) = delete;

    // The port, the one the system picked when the address said 0.
    std::uint16_t port() const { return port_; }

private:
    Handlers handlers_;
    std::unique_ptr<httplib::Server> server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace gateway
