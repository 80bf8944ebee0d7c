/*
 * Counts what the gateway does and writes the totals as text in the Prometheus exposition format.
 * Events are added to atomic counters as they happen, and render() later reads those counters
 * without stopping the threads that update them. Gauges are not kept here: the caller measures
 * them and passes them in with each render. The label names in the tables below are tied to the
 * counter arrays by position alone.
 */
#include "gateway/server/gateway_metrics.h"

#include <fmt/format.h>

#include <iterator>

namespace gateway {

namespace {

// Indexed by the value of LoginRefusal, so the names must stand in the order of the enum; a
// swapped pair would compile and report each count under the other's label.
constexpr std::array<const char*, 6> kRefusalNames = {"malformed", "unknown_source", "throttled",
                                                      "password",  "database",       "busy"};
constexpr std::array<const char*, 3> kStatementNames = {"tran1", "tran2", "command"};
constexpr std::array<const char*, 5> kLimitNames = {"max_sessions", "max_pending_per_peer",
                                                    "max_pending_handshakes",
                                                    "max_logging_in_per_peer", "max_logging_in"};

// These checks compare sizes only, not order. A new enum value stops the build until its table
// grows, and the table then needs the name as well, since a missing initializer leaves a null
// pointer.
static_assert(kRefusalNames.size() ==
              static_cast<std::size_t>(GatewayMetrics::LoginRefusal::Count));
static_assert(kStatementNames.size() == static_cast<std::size_t>(GatewayMetrics::Statement::Count));
static_assert(kLimitNames.size() == static_cast<std::size_t>(GatewayMetrics::Limit::Count));

// Relaxed order is enough because each counter stands alone; a render may therefore see one
// counter already raised by an event and another not yet.
std::uint64_t read(const std::atomic<std::uint64_t>& counter) {
    return counter.load(std::memory_order_relaxed);
}

// Goes once before the samples of its metric. The help text is written unescaped, so it must hold
// no line break or backslash.
void family(std::string& out, const char* name, const char* type, const char* help) {
    fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

}  // namespace

void GatewayMetrics::statement(Statement kind, std::chrono::steady_clock::duration elapsed) {
    const std::size_t which = index(kind);
    add(statements_[which]);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    const double seconds = static_cast<double>(micros) / 1e6;
    std::size_t bucket = 0;
    // A time equal to a bound stays in that bound's bucket, as "le" means less or equal. With
    // bounds 0.1 and 0.5, 0.1 s lands in slot 0, 0.3 s in slot 1 and 0.7 s in slot 2, the extra
    // slot past the last bound.
    while (bucket < kBuckets.size() && seconds > kBuckets[bucket]) {
        ++bucket;
    }
    add(buckets_[which][bucket]);
    // Summed as whole microseconds, so that an integer atomic will do; fractions of a microsecond
    // were already cut off above.
    microseconds_[which].fetch_add(static_cast<std::uint64_t>(micros), std::memory_order_relaxed);
}

std::string GatewayMetrics::render(const Gauges& gauges) const {
    std::string out;
    // The value is generic so that integer counts and the seconds sum, a double, share one format.
    auto line = [&out](const std::string& sample, auto value) {
        fmt::format_to(std::back_inserter(out), "{} {}\n", sample, value);
    };
    family(out, "sqlgateway_sessions", "gauge", "Connections whose client has logged in.");
    line("sqlgateway_sessions", gauges.sessions);
    family(out, "sqlgateway_logging_in", "gauge", "Connections whose client has not logged in.");
    line("sqlgateway_logging_in", gauges.loggingIn);
    family(out, "sqlgateway_pending_handshakes", "gauge",
           "Session ports that wait for their connection.");
    line("sqlgateway_pending_handshakes", gauges.pendingHandshakes);
    family(out, "sqlgateway_statements_running", "gauge", "Statements running now.");
    line("sqlgateway_statements_running", gauges.runningStatements);

    family(out, "sqlgateway_logins_accepted_total", "counter", "Logins accepted.");
    line("sqlgateway_logins_accepted_total", read(loginsAccepted_));
    family(out, "sqlgateway_logins_refused_total", "counter", "Logins refused, by reason.");
    for (std::size_t i = 0; i < kRefusalNames.size(); ++i) {
        // Doubled braces are fmt's escape for the literal braces around the label.
        line(fmt::format("sqlgateway_logins_refused_total{{reason=\"{}\"}}", kRefusalNames[i]),
             read(loginsRefused_[i]));
    }
    family(out, "sqlgateway_statements_total", "counter",
           "Requests that ran on a database, by kind ($tran1, $tran2, commands).");
    for (std::size_t i = 0; i < kStatementNames.size(); ++i) {
        line(fmt::format("sqlgateway_statements_total{{kind=\"{}\"}}", kStatementNames[i]),
             read(statements_[i]));
    }
    family(out, "sqlgateway_statement_seconds", "histogram",
           "Time of a statement from its request to the end of its answer.");
    for (std::size_t i = 0; i < kStatementNames.size(); ++i) {
        // Each slot holds only its own statements, while the format wants running totals: slots 2,
        // 1, 0 are written as 2, 3, 3.
        std::uint64_t cumulative = 0;
        for (std::size_t b = 0; b < kBuckets.size(); ++b) {
            cumulative += read(buckets_[i][b]);
            line(fmt::format("sqlgateway_statement_seconds_bucket{{kind=\"{}\",le=\"{}\"}}",
                             kStatementNames[i], kBuckets[b]),
                 cumulative);
        }
        // Adds the slot of times above the last bound, which makes this the total of all slots.
        cumulative += read(buckets_[i][kBuckets.size()]);
        line(fmt::format("sqlgateway_statement_seconds_bucket{{kind=\"{}\",le=\"+Inf\"}}",
                         kStatementNames[i]),
             cumulative);
        // Back to seconds, the unit of the bucket bounds: 1500 microseconds give 0.0015.
        line(fmt::format("sqlgateway_statement_seconds_sum{{kind=\"{}\"}}", kStatementNames[i]),
             static_cast<double>(read(microseconds_[i])) / 1e6);
        // Taken from the buckets, not from statements_, so that it equals the +Inf bucket even
        // when statements end during the render.
        line(fmt::format("sqlgateway_statement_seconds_count{{kind=\"{}\"}}", kStatementNames[i]),
             cumulative);
    }
    family(out, "sqlgateway_received_bytes_total", "counter", "Bytes received from clients.");
    line("sqlgateway_received_bytes_total", read(bytesIn_));
    family(out, "sqlgateway_sent_bytes_total", "counter", "Bytes of answers sent to clients.");
    line("sqlgateway_sent_bytes_total", read(bytesOut_));
    family(out, "sqlgateway_statements_cancelled_total", "counter",
           "Statements cancelled because their client left or the gateway stopped.");
    line("sqlgateway_statements_cancelled_total", read(cancelled_));
    family(out, "sqlgateway_statements_timed_out_total", "counter",
           "Statements cancelled by statement_timeout_s.");
    line("sqlgateway_statements_timed_out_total", read(timedOut_));
    family(out, "sqlgateway_limit_refusals_total", "counter",
           "Probes refused and connections closed, by the limit that did it.");
    for (std::size_t i = 0; i < kLimitNames.size(); ++i) {
        line(fmt::format("sqlgateway_limit_refusals_total{{limit=\"{}\"}}", kLimitNames[i]),
             read(refusals_[i]));
    }
    family(out, "sqlgateway_reloads_total", "counter", "Configuration reloads, by outcome.");
    line("sqlgateway_reloads_total{outcome=\"applied\"}", read(reloads_));
    line("sqlgateway_reloads_total{outcome=\"refused\"}", read(failedReloads_));
    return out;
}

}  // namespace gateway
