#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace gateway {

// GatewayMetrics holds the gateway's counters for its admin endpoint's /metrics: plain atomics
// with relaxed order, so that counting costs a statement no lock and no wait. One object per
// gateway, which owns it; the session threads count, the endpoint's threads read.
class GatewayMetrics {
public:
    // Why a login was refused.
    enum class LoginRefusal {
        Malformed,      // the credentials line is not user/password@data-source
        UnknownSource,  // no data source of that name
        Throttled,      // too many failed logins from the address or its network
        Password,       // a users table refused the user name or the password
        Database,       // the database refused the connection
        Busy,           // the sessions are full, or the gateway is shutting down
        Count
    };
    // What a request asked for.
    enum class Statement { Tran1, Tran2, Command, Count };
    // The limits that refuse a probe or close a connection.
    enum class Limit {
        MaxSessions,
        MaxPendingPerPeer,
        MaxPendingTotal,
        MaxLoggingInPerPeer,
        MaxLoggingIn,
        Count
    };

    // The upper bounds of the statement time histogram, in seconds.
    static constexpr std::array<double, 8> kBuckets = {0.001, 0.005, 0.025, 0.1, 0.5, 2.5, 10, 60};

    // The gauges, which the gateway counts when the endpoint asks.
    struct Gauges {
        std::size_t sessions = 0;
        std::size_t loggingIn = 0;
        std::size_t pendingHandshakes = 0;
        std::size_t runningStatements = 0;
    };

    void loginAccepted() { add(loginsAccepted_); }
    void loginRefused(LoginRefusal reason) { add(loginsRefused_[index(reason)]); }
    // A statement of kind that took elapsed, its answer included.
    void statement(Statement kind, std::chrono::steady_clock::duration elapsed);
    void bytes(std::uint64_t in, std::uint64_t out) {
        bytesIn_.fetch_add(in, std::memory_order_relaxed);
        bytesOut_.fetch_add(out, std::memory_order_relaxed);
    }
    // A statement cancelled because its client left or asked for it, or the gateway stopped.
    void cancelled() { add(cancelled_); }
    void timedOut() { add(timedOut_); }
    void refused(Limit limit) { add(refusals_[index(limit)]); }
    void reloaded(bool applied) { add(applied ? reloads_ : failedReloads_); }

    // Everything in Prometheus' text exposition format (version 0.0.4).
    std::string render(const Gauges& gauges) const;

private:
    using Counter = std::atomic<std::uint64_t>;
    static void add(Counter& counter) { counter.fetch_add(1, std::memory_order_relaxed); }
    template <typename Enum>
    static std::size_t index(Enum value) {
        return static_cast<std::size_t>(value);
    }

    Counter loginsAccepted_{0};
    std::array<Counter, static_cast<std::size_t>(LoginRefusal::Count)> loginsRefused_{};
    std::array<Counter, static_cast<std::size_t>(Statement::Count)> statements_{};
    // Per kind: one count per bucket (not cumulative; rendering adds them up), then the
    // statements above the last bound; and the sum of the times in microseconds.
    std::array<std::array<Counter, kBuckets.size() + 1>, static_cast<std::size_t>(Statement::Count)>
        buckets_{};
    std::array<Counter, static_cast<std::size_t>(Statement::Count)> microseconds_{};
    Counter bytesIn_{0};
    Counter bytesOut_{0};
    Counter cancelled_{0};
    Counter timedOut_{0};
    std::array<Counter, static_cast<std::size_t>(Limit::Count)> refusals_{};
    Counter reloads_{0};
    Counter failedReloads_{0};
};

}  // namespace gateway
