#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

namespace bench {

// The figures the benchmark programs print, from the samples they take.

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start);
// The line feeds in `file`, read in blocks; 0 for a file that cannot be read.
long countLines(const std::filesystem::path& file);
// CLOCK_MONOTONIC in nanoseconds, the clock a child process can read too.
long long monotonicNs();

// The middle value (the mean of the two middle ones for an even count); values not empty.
double median(std::vector<double> values);
// The value at percent of sorted values: the one at index size * percent / 100, the last one at
// most; sorted not empty.
double percentile(const std::vector<double>& sorted, int percent);

// One start of a program: the time to the moment measured and its peak resident memory.
struct StartupSample {
    double startupMs = 0;
    double peakMiB = 0;
};

// Several starts of one program: median and best time, median peak memory.
struct StartupFigures {
    double startupMs;
    double bestMs;
    double peakMiB;
};

// samples not empty.
StartupFigures summarise(const std::vector<StartupSample>& samples);

// Runs each of programs once unmeasured, so that all start from a warm page cache, then rounds
// times, adding each run's sample to the program's samples. The order rotates every round so
// that none always runs right after another.
template <class Program, class Run>
void sampleInTurn(std::vector<Program>& programs, int rounds, Run&& run) {
    for (const Program& program : programs) {
        run(program);
    }
    for (int i = 0; i < rounds; ++i) {
        for (std::size_t k = 0; k < programs.size(); ++k) {
            Program& program = programs[(static_cast<std::size_t>(i) + k) % programs.size()];
            program.samples.push_back(run(program));
        }
    }
}

}  // namespace bench
