#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plan_input.h"

// What a container costs around the streams' payloads, as each muxer writes
// it: the headers, the per-packet framing, the indexes and the padding. The
// figures come from the file layouts the muxers write (chunk and box sizes),
// measured on their files; the formulas are listed in the planner's help, its
// README section and its manual page. Stateless; any thread.
namespace plan {

enum class Container { None, Avi, Mkv, Mp4 };
enum class Muxer { Ffmpeg, VirtualDub, Mkvmerge };
enum class AudioCodec { Mp3, Ac3, Aac, Pcm };

// One audio track of one file.
struct AudioStream {
    AudioCodec codec = AudioCodec::Mp3;
    int sampleRate = 48000;
    // Its payload in the file, in bytes, and its bit rate: the size of its
    // packets (which of them are odd, whether they are all alike).
    std::int64_t bytes = 0;
    std::int64_t bitsPerSecond = 0;
};

// The mean size of one packet of `track`.
double packetBytes(const AudioStream& track);

// One subtitle track muxed in the file: its cues and their text.
struct SubtitleStream {
    std::int64_t entries = 0;
    std::int64_t bytes = 0;
};

// One file of the film, as the model sees it.
struct FileLayout {
    std::int64_t frames = 0;
    Fraction frameRate{25, 1};
    // Frames from one key frame to the next.
    std::int64_t keyInterval = 250;
    std::int64_t videoBytes = 0;
    std::vector<AudioStream> audio;
    std::vector<SubtitleStream> subtitles;
    // VirtualDub: video frames per audio block, or with
    // `interleaveMilliseconds` set, the block's length in milliseconds.
    std::int64_t interleave = 1;
    std::int64_t interleaveMilliseconds = 0;
    // The file's size as planned: where the 1 GiB AVI segments and the 4 GiB
    // offsets of MP4 begin.
    std::int64_t fileBytes = 0;
};

// The container's cost in one file, or summed over the files of a plan.
struct Overhead {
    // AVI: chunks in the movi lists; MKV: blocks; MP4: chunks of the sample
    // tables.
    std::int64_t chunks = 0;
    // What grows with the chunks or packets: their headers, their index
    // entries, clusters and cues, sample tables.
    std::int64_t chunkBytes = 0;
    // What each file carries once: the headers of the file and its streams.
    std::int64_t headerBytes = 0;
    // The pad bytes after odd-sized AVI chunks (an expectation).
    std::int64_t paddingBytes = 0;
    std::int64_t bytes = 0;
    // AVI: RIFF segments (more than one is OpenDML); MKV: clusters.
    std::int64_t segments = 0;

    Overhead& operator+=(const Overhead& other);
};

// The samples of one audio packet, and the samples its encoder adds before
// the first one (they make the first packets), as ffmpeg's encoders give them.
int samplesPerPacket(AudioCodec codec, int sampleRate);
int encoderDelay(AudioCodec codec);

// The audio packets of a track lasting `frames` at `frameRate`.
std::int64_t audioPackets(AudioCodec codec, int sampleRate, std::int64_t frames,
                          const Fraction& frameRate);

// The name of a codec or muxer, as the options spell it.
const char* codecName(AudioCodec codec);
const char* muxerName(Muxer muxer);
const char* containerName(Container container);

// The muxer a container uses unless one is asked for.
Muxer defaultMuxer(Container container);

// Whether `muxer` writes `container`.
bool writes(Muxer muxer, Container container);

// The cost of one file. Container::None costs nothing.
Overhead overheadOf(Container container, Muxer muxer, const FileLayout& file);

// The 1 GiB after which an AVI file goes on in a further RIFF segment.
constexpr std::int64_t kAviSegmentBytes = std::int64_t{1} << 30;

}  // namespace plan
