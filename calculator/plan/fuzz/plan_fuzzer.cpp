// Feeds arbitrary command-line values to the planner: the size, the duration
// (or a frame count and rate), an audio rate, the ratio, a fixed size, the
// container, the quality, the format, the codec, the interleave, the muxer,
// the margin and the audio codec, one a line. Every input is
// refused by name or gives a plan whose figures hold together.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plan_options.h"
#include "plan_report.h"
#include "planner.h"
#include "testing/fuzz_check.h"

using testsupport::fuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= bytes.size() && lines.size() < 13) {
        const size_t end = bytes.find('\n', start);
        lines.emplace_back(bytes.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    lines.resize(13);
    auto given = [](const std::string& line) {
        return line.empty() ? std::nullopt : std::optional<std::string>(line);
    };

    plan::Options options;
    options.size = lines[0];
    if (!lines[1].empty() && lines[1].front() == 'F') {
        options.frames = lines[1].substr(1);
        options.fps = given(lines[2]);
    } else {
        options.duration = lines[1];
    }
    if (!lines[2].empty() && !options.frames) {
        options.audio.push_back(lines[2]);
    }
    options.ratio = given(lines[3]);
    options.fixed = given(lines[4]);
    options.container = lines[5].empty() ? "none" : lines[5];
    options.quality = given(lines[6]);
    options.format = given(lines[7]);
    options.divx = lines[8].empty() ? "3" : lines[8];
    options.interleave = given(lines[9]);
    options.muxer = given(lines[10]);
    options.margin = given(lines[11]);
    if (!lines[12].empty()) {
        options.audioCodecs.push_back(lines[12]);
    }

    try {
        const plan::Plan result = plan::makePlan(plan::buildRequest(options));
        const engine::Image& image = result.image;
        if (!result.request.fixed) {
            fuzzCheck(image.largeur % 16 == 0 && image.hauteur % 16 == 0);
            fuzzCheck(image.largeur >= 0 && image.hauteur >= 0);
        }
        fuzzCheck(result.problem.empty() == result.problemOption.empty());
        if (result.problem.empty()) {
            fuzzCheck(result.videoRate > 0 && image.largeur > 0 && image.hauteur > 0);
        }
        fuzzCheck(result.videoRate <= result.totalRate);
        fuzzCheck(result.overhead.bytes >= 0);
        if (result.problem.empty()) {
            fuzzCheck(result.roomLeftBytes >= 0);
        }
        for (const plan::Neighbour& row : result.neighbours) {
            fuzzCheck(row.image.largeur > 0 && row.image.hauteur > 0);
        }
        const std::string json = plan::jsonReport(result);
        fuzzCheck(json.size() > 2 && json.substr(json.size() - 2) == "}\n");
        static_cast<void>(plan::textReport(result));
    } catch (const plan::InputError& error) {
        fuzzCheck(!error.option().empty() && error.option().rfind("--", 0) == 0);
    }
    return 0;
}
