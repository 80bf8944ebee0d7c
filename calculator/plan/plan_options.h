#pragma once

#include <optional>
#include <string>
#include <vector>

#include "planner.h"

// The planner's command line as texts, and the request they make. Stateless;
// any thread (the information file is read by the engine's reader).
namespace plan {

struct Options {
    std::string size;
    std::optional<std::string> duration;
    std::optional<std::string> frames;
    std::optional<std::string> fps;
    std::optional<std::string> info;
    std::optional<std::string> format;
    std::string divx = "3";
    std::vector<std::string> audio;
    std::vector<std::string> audioFiles;
    std::vector<std::string> audioCodecs;
    std::vector<std::string> audioSampleRates;
    std::vector<std::string> subtitles;
    std::vector<std::string> extras;
    std::string container = "none";
    std::optional<std::string> muxer;
    std::optional<std::string> interleave;
    std::optional<std::string> keyInterval;
    std::optional<std::string> margin;
    std::optional<std::string> rate;
    std::optional<std::string> sourceWidth;
    std::optional<std::string> quality;
    std::optional<std::string> ratio;
    std::optional<std::string> fixed;
};

// The duration and TV system the calculator's engine reads from an information
// file: whole minutes, halves rounded up, and the format to compute with
// ("PAL", or "NTSC 29.97" for "NTSC", as the window computes it). Raises
// InputError for --info with the engine's reason; the engine's diagnostic
// lines go to standard error.
struct InfoFile {
    int minutes = 0;
    std::string format;
};
InfoFile readInfoFile(const std::string& path);

// A SubRip file's cues and the bytes of their text lines, as a muxer stores
// them (lines joined by a line feed). Raises InputError for --subtitles.
struct SubtitleText {
    std::int64_t entries = 0;
    std::int64_t textBytes = 0;
};
SubtitleText readSubRip(const std::string& path);

// Raises InputError, naming the option, for a missing, conflicting or unusable
// value.
Request buildRequest(const Options& options);

}  // namespace plan
