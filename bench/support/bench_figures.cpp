/*
 * Reduces benchmark samples to the figures that get printed, and supplies the clocks and line
 * count used along the way. summarise splits the samples into times and peaks and takes the median
 * of each on its own, so the two medians may come from different runs.
 */
#include "bench/support/bench_figures.h"

#include <time.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace bench {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long long monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Takes a copy because it sorts: 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(const std::vector<double>& sorted, int percent) {
    // Of 10 values, 95 percent gives index 950 / 100 = 9; 100 percent gives 10, which is clamped
    // to 9.
    const std::size_t index = sorted.size() * static_cast<std::size_t>(percent) / 100;
    return sorted[std::min(sorted.size() - 1, index)];
}

StartupFigures summarise(const std::vector<StartupSample>& samples) {
    std::vector<double> times;
    std::vector<double> peaks;
    for (const StartupSample& s : samples) {
        times.push_back(s.startupMs);
        peaks.push_back(s.peakMiB);
    }
    return {median(times), *std::min_element(times.begin(), times.end()), median(peaks)};
}

long countLines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buffer(1 << 16);
    long lines = 0;
    // The last, short block makes read fail yet still holds bytes, hence the gcount test.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount()) {
        lines += std::count(buffer.data(), buffer.data() + in.gcount(), '\n');
    }
    return lines;
}

}  // namespace bench
