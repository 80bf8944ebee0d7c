#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "noyau.h"
#include "plan_input.h"

// The planner: the calculator's computation for a whole request given with
// explicit units, with the container's overhead, several discs and audio
// tracks given by rate or by file size. Rates are in kbit/s of 1024 bits, the
// calculator's unit. Stateless; any thread.
namespace plan {

enum class Container { None, Avi };

struct AudioTrack {
    enum class Source { Rate, File };
    Source source = Source::Rate;
    // Source::Rate: bits a second.
    std::int64_t bitsPerSecond = 0;
    // Source::File: the file and its size.
    std::string path;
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
    bool divX3 = true;
    std::vector<AudioTrack> audio;
    Container container = Container::None;
    // Video frames per audio block in the container.
    std::int64_t interleave = 1;
    bool fixed = false;
    // Determined mode.
    std::string qualite = "Optimale";
    float ratio = 2.35f;
    // Fixed mode.
    int largeur = 0;
    int hauteur = 0;
};

// The container's cost, in bytes out of the target size.
struct Overhead {
    // Chunks: one per video frame, one per audio block of each track.
    std::int64_t chunks = 0;
    std::int64_t chunkBytes = 0;
    std::int64_t headerBytes = 0;
    std::int64_t bytes = 0;
};

// A standard AVI chunk costs its 8-byte header in the file and its 16-byte
// entry in the index.
constexpr std::int64_t kAviChunkBytes = 24;
// The file's header lists (RIFF, hdrl with the stream headers, movi, idx1),
// padded as encoders write them: once per file.
constexpr std::int64_t kAviHeaderBytes = 2048;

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
    Overhead overhead;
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
};

// The nominal frame rate of a format name ("PAL" 25, "NTSC 29.97" 2997/100,
// "NTSC 23.976" 23976/1000); raises InputError for --format otherwise.
Fraction nominalFrameRate(const std::string& format);

// The frames in `seconds` at `rate`, a started frame counted.
std::int64_t framesIn(const Fraction& seconds, const Fraction& rate);

Overhead aviOverhead(std::int64_t frames, size_t audioTracks, std::int64_t interleave, int files);

// Raises InputError for a request that has no plan at all (an unknown format
// or quality); a plan that does not fit comes back with its problem.
Plan makePlan(const Request& request);

}  // namespace plan
