#include "gateway/server/admin_endpoint.h"

#include <fmt/format.h>
#include <httplib.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <stdexcept>

namespace gateway {

namespace {
// The endpoint's requests are few and small: two threads answer them.
constexpr std::size_t kThreads = 2;
constexpr const char* kPrometheusText = "text/plain; version=0.0.4; charset=utf-8";
}  // namespace

AdminEndpoint::AdminEndpoint(const AdminAddress& address, Handlers handlers)
    : handlers_(std::move(handlers)), server_(std::make_unique<httplib::Server>()) {
    server_->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    server_->set_read_timeout(5, 0);
    server_->set_write_timeout(5, 0);
    // One request a connection: an idle connection kept open would hold one of the two
    // threads.
    server_->set_keep_alive_max_count(1);
    server_->Get("/healthz", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("ok\n", "text/plain");
    });
    server_->Get("/readyz", [this](const httplib::Request&, httplib::Response& response) {
        const std::string unready = handlers_.unready();
        if (unready.empty()) {
            response.set_content("ready\n", "text/plain");
            return;
        }
        response.status = 503;
        response.set_content(unready, "text/plain");
    });
    server_->Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(handlers_.metrics(), kPrometheusText);
    });
    const int bound = address.port == 0 ? server_->bind_to_any_port(address.host)
                                        : (server_->bind_to_port(address.host, address.port)
                                               ? static_cast<int>(address.port)
                                               : -1);
    if (bound <= 0) {
        throw std::runtime_error(fmt::format("cannot listen on {}:{} for the admin endpoint",
                                             address.host, address.port));
    }
    port_ = static_cast<std::uint16_t>(bound);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    spdlog::info("admin endpoint on {}:{} (/healthz, /readyz, /metrics)", address.host, port_);
}

AdminEndpoint::~AdminEndpoint() {
    // stop() only reaches a server whose loop has begun; one stopped before would then serve
    // for good.
    for (int i = 0; i < 1000 && !server_->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace gateway
