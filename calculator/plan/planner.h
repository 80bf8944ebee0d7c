#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "container_model.h"
#include "noyau.h"
#include "plan_input.h"

// The planner: the calculator's computation for a whole request given with
// explicit units, with the container's overhead, several discs and audio
// tracks given by rate or by file size. Rates are in kbit/s of 1024 bits, the
// calculator's unit. Stateless; any thread.
namespace plan {

struct AudioTrack {
    enum class Source { Rate, File };
    Source source = Source::Rate;
    // Source::Rate: bits a second.
    std::int64_t bitsPerSecond = 0;
    // Source::File: the file and its size.
    std::string path;
    std::int64_t bytes = 0;
    AudioCodec codec = AudioCodec::Mp3;
    int sampleRate = 48000;
};

// A subtitle track: a file (SubRip, its cues counted) or a size. Muxed in an
// MKV or MP4, its text goes in the film's file; beside an AVI, the whole file
// goes on the disc.
struct SubtitleTrack {
    std::string path;  // empty for a size
    std::int64_t bytes = 0;
    std::int64_t entries = 0;
    std::int64_t textBytes = 0;
};

// A further file on the disc (a cover, an information file), by its file or
// its size.
struct ExtraFile {
    std::string path;  // empty for a size
    std::int64_t bytes = 0;
};

// What the user asks for.
struct Request {
    TargetSize size;
    // The film's duration in seconds, as a fraction.
    Fraction seconds;
    // The film's frame count; it prices the container's chunks.
    std::int64_t frames = 0;
    std::string format = "PAL";
    // The computation's frame rate, when --fps gives one and no format does.
    std::optional<Fraction> frameRate;
    bool divX3 = true;
    std::vector<AudioTrack> audio;
    std::vector<SubtitleTrack> subtitles;
    std::vector<ExtraFile> extras;
    Container container = Container::None;
    Muxer muxer = Muxer::Ffmpeg;
    // VirtualDub: video frames per audio block, or milliseconds when
    // `interleaveMilliseconds` is set.
    std::int64_t interleave = 1;
    std::int64_t interleaveMilliseconds = 0;
    // Frames from one key frame to the next.
    std::int64_t keyInterval = 250;
    // The user's own room on each disc or file: bytes, or thousandths of it.
    std::int64_t marginBytes = 0;
    std::int64_t marginPerMille = 0;
    // Reverse mode: the video rate in kbit/s (1024 bits) gives the size.
    std::optional<std::int64_t> videoRate;
    // The source picture's width: a wider plan is warned about.
    int sourceWidth = 720;
    bool fixed = false;
    // Determined mode.
    std::string qualite = "Optimale";
    float ratio = 2.35f;
    // Fixed mode.
    int largeur = 0;
    int hauteur = 0;
};

// One row of the neighbouring sizes: multiples of 16 at the plan's aspect
// ratio, with their rating at the plan's bit rate.
struct Neighbour {
    engine::Image image;
    bool chosen = false;
};

struct Plan {
    Request request;
    // The computation's frame rate for the format, and the quality's target
    // index (0 in fixed mode).
    float frameRate = 0.0f;
    float targetIndex = 0.0f;
    // Summed over the files.
    Overhead overhead;
    // Bytes of each disc or file left to the film's file: the target, less
    // the file system's structures, the margin and its share of the further
    // files (subtitle files beside an AVI, --extra).
    std::int64_t fileSystemBytes = 0;
    std::int64_t marginBytes = 0;
    std::int64_t sideBytes = 0;
    std::int64_t budgetBytes = 0;
    // The film's files as planned, all together, and what the target has
    // left beyond them (the margin apart).
    std::int64_t plannedBytes = 0;
    std::int64_t roomLeftBytes = 0;
    // Reverse mode: the discs of each preset the file needs.
    struct Fit {
        const char* preset;
        std::int64_t discs;
    };
    std::vector<Fit> fits;
    // Whole kbit/s, rounded down: the size over the duration, and what is
    // left of it for the video once the overhead and the audio are taken.
    std::int64_t totalRate = 0;
    std::int64_t videoRate = 0;
    // The audio tracks' rate together, tracks given by size included.
    double audioRate = 0.0;
    // The encoder's rate: videoRate, times 1.024 for DivX 4.
    float bitrate = 0.0f;
    engine::Image image;
    std::vector<Neighbour> neighbours;
    // Empty when the plan can be encoded; otherwise why not, and the option
    // to change.
    std::string problem;
    std::string problemOption;
    // What the plan allows but the user should know (French).
    std::vector<std::string> warnings;
};

// The nominal frame rate of a format name ("PAL" 25, "NTSC 29.97" 2997/100,
// "NTSC 23.976" 23976/1000); raises InputError for --format otherwise.
Fraction nominalFrameRate(const std::string& format);

// The frames in `seconds` at `rate`, a started frame counted.
std::int64_t framesIn(const Fraction& seconds, const Fraction& rate);

// The container's cost for the whole request, the film's files being
// `budgetBytes` each (the video filling what the rest leaves): the model of
// container_model.h for each file's share of the frames and streams.
Overhead containerOverhead(const Request& request, std::int64_t budgetBytes);

// Raises InputError for a request that has no plan at all (an unknown format
// or quality); a plan that does not fit comes back with its problem.
Plan makePlan(const Request& request);

}  // namespace plan
