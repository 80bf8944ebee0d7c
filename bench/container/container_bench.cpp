// Validation time of vm::ClassContainer::parse on blocks of 1.3 MB and 3.9 MB:
//   SuffixRun: n entries whose names start at the n bytes of one run of 'a'
//              followed by one NUL, so every name is a suffix of the run and
//              the container is refused for overlapping names;
//   Valid:     n entries with distinct 9-byte names and 4 bytes of data each
//              (2.6 MB and 7.8 MB), for the cost of an accepted container.
// The argument is the entry count: 100,000 suffix-run entries make 1.3 MB,
// 300,000 make 3.9 MB.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vm/class_container.h"

namespace {

void putWord(std::vector<std::uint8_t>& block, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        block[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::vector<std::uint8_t> suffixRunContainer(std::size_t count) {
    const std::size_t runStart = 16 + 12 * count;
    std::vector<std::uint8_t> block(runStart + count + 1, 'a');
    std::memcpy(block.data(), "DNRC", 4);
    putWord(block, 4, static_cast<std::uint32_t>(count));
    putWord(block, 8, 1);
    putWord(block, 12, 0);
    for (std::size_t i = 0; i < count; ++i) {
        putWord(block, 16 + 12 * i, static_cast<std::uint32_t>(runStart + i));
        putWord(block, 20 + 12 * i, 0);
        putWord(block, 24 + 12 * i, static_cast<std::uint32_t>(runStart));
    }
    block.back() = 0;
    return block;
}

std::vector<std::uint8_t> validContainer(std::size_t count) {
    std::vector<vm::ClassFile> files;
    files.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = "C";
        name += std::to_string(10000000 + i);
        files.push_back({std::move(name), {1, 2, 3, 4}});
    }
    return vm::buildClassContainer(files);
}

void run(benchmark::State& state, const std::vector<std::uint8_t>& block, bool expectValid) {
    while (state.KeepRunning()) {
        std::string error;
        const auto container = vm::ClassContainer::parse(block, &error);
        if (container.has_value() != expectValid) {
            state.SkipWithError(expectValid ? "a valid container was refused"
                                            : "the suffix-run container was accepted");
            return;
        }
        benchmark::DoNotOptimize(container);
    }
    state.counters["bytes"] = static_cast<double>(block.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(block.size()));
}

void SuffixRun(benchmark::State& state) {
    run(state, suffixRunContainer(static_cast<std::size_t>(state.range(0))), false);
}

void Valid(benchmark::State& state) {
    run(state, validContainer(static_cast<std::size_t>(state.range(0))), true);
}

}  // namespace

BENCHMARK(SuffixRun)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);
BENCHMARK(Valid)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
