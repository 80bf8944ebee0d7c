// The gateway's counters sit on every statement's path: a statement counted from one thread,
// and from several threads counting into the same object (the cache line they share is what
// costs), and a rendering of /metrics, which a scrape pays.
#include <benchmark/benchmark.h>

#include <chrono>

#include "gateway/server/gateway_metrics.h"

namespace {

gateway::GatewayMetrics& shared() {
    static gateway::GatewayMetrics metrics;
    return metrics;
}

void countStatement(benchmark::State& state) {
    gateway::GatewayMetrics& metrics = shared();
    const auto elapsed = std::chrono::microseconds(300);
    for (auto _ : state) {
        metrics.statement(gateway::GatewayMetrics::Statement::Tran1, elapsed);
        metrics.bytes(40, 120);
    }
}
BENCHMARK(countStatement)->ThreadRange(1, 8)->UseRealTime();

void renderMetrics(benchmark::State& state) {
    const gateway::GatewayMetrics::Gauges gauges{12, 3, 1, 4};
    for (auto _ : state) {
        benchmark::DoNotOptimize(shared().render(gauges));
    }
}
BENCHMARK(renderMetrics);

}  // namespace

BENCHMARK_MAIN();
