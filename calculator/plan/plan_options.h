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
    std::string container = "none";
    std::optional<std::string> interleave;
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

// Raises InputError, naming the option, for a missing, conflicting or unusable
// value.
Request buildRequest(const Options& options);

}  // namespace plan
