#include "container_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plan {

namespace {

// --- AVI -------------------------------------------------------------------
// What ffmpeg writes before the first chunk for the video stream alone: RIFF
// (12), LIST hdrl (12), avih (64), the video's LIST strl (12) with strh (64),
// strf (48), the room kept for its OpenDML index (4128) and vprp (76), the
// room kept for LIST odml (268), LIST INFO with the writing library (34), a
// JUNK of 1024 and the LIST movi header (12).
constexpr std::int64_t kFfmpegAviVideoHeaders = 5754;
// An audio stream's LIST strl (12), strh (64), strf's header (8) and the room
// kept for its OpenDML index (4128), strf's payload apart.
constexpr std::int64_t kAviAudioStreamHeaders = 4212;
// The idx1 chunk's header: 8 bytes, then 16 a chunk.
constexpr std::int64_t kAviIdx1Header = 8;
// A chunk's header and its idx1 entry; in an OpenDML file, its ix## entry too.
constexpr std::int64_t kAviChunk = 24;
constexpr std::int64_t kAviOpenDmlFirstChunk = 32;
constexpr std::int64_t kAviOpenDmlLaterChunk = 16;
// Each stream's ix## standard index in each segment: its header and fields.
constexpr std::int64_t kAviStandardIndexHeader = 32;
// A further segment's RIFF AVIX and LIST movi headers.
constexpr std::int64_t kAviSegmentHeaders = 24;
// VirtualDub's video strl without vprp, and the sector it aligns the header to.
constexpr std::int64_t kVirtualDubVideoStreamHeaders = 12 + 64 + 48 + 4128;
constexpr std::int64_t kVirtualDubAlignment = 2048;

std::int64_t strfPayload(AudioCodec codec) {
    switch (codec) {
        case AudioCodec::Mp3:
            return 30;  // WAVEFORMATEX with MPEGLAYER3WAVEFORMAT's 12 bytes
        case AudioCodec::Ac3:
            return 18;  // WAVEFORMATEX
        case AudioCodec::Aac:
            return 24;  // WAVEFORMATEX and the decoder configuration, padded
        case AudioCodec::Pcm:
            return 16;  // PCMWAVEFORMAT
    }
    return 18;
}

// The share of chunks of mean size `mean` that have an odd size: a stream of
// two neighbouring sizes (a constant bit rate whose frames are padded now and
// then) or, for a variable one, half.
double oddShare(AudioCodec codec, double mean) {
    if (codec == AudioCodec::Ac3 || codec == AudioCodec::Pcm) {
        return 0.0;  // 16-bit words, even blocks
    }
    if (codec == AudioCodec::Aac) {
        return 0.5;
    }
    const double whole = std::floor(mean);
    const double fraction = mean - whole;
    const bool odd = static_cast<std::int64_t>(whole) % 2 != 0;
    return odd ? 1.0 - fraction : fraction;
}

// The cost of `chunks` chunks of `streams` streams in a file of `fileBytes`:
// one RIFF up to 1 GiB, then OpenDML segments of 1 GiB each.
void addAviChunks(Overhead& overhead, std::int64_t chunks, std::int64_t streams,
                  std::int64_t fileBytes) {
    overhead.chunks = chunks;
    overhead.segments =
        fileBytes > kAviSegmentBytes ? (fileBytes + kAviSegmentBytes - 1) / kAviSegmentBytes : 1;
    if (overhead.segments == 1) {
        overhead.chunkBytes = kAviChunk * chunks;
        return;
    }
    // The first RIFF holds the first GiB of the file, and about as large a
    // share of its chunks.
    const auto first = static_cast<std::int64_t>(
        std::llround(static_cast<double>(chunks) * static_cast<double>(kAviSegmentBytes) /
                     static_cast<double>(fileBytes)));
    overhead.chunkBytes = kAviOpenDmlFirstChunk * first + kAviOpenDmlLaterChunk * (chunks - first) +
                          kAviStandardIndexHeader * streams * overhead.segments +
                          kAviSegmentHeaders * (overhead.segments - 1);
}

double videoPadding(std::int64_t frames) {
    return 0.5 * static_cast<double>(frames);
}

Overhead ffmpegAvi(const FileLayout& file) {
    Overhead overhead;
    overhead.headerBytes = kFfmpegAviVideoHeaders + kAviIdx1Header;
    std::int64_t chunks = file.frames;
    double padding = videoPadding(file.frames);
    for (size_t i = 0; i < file.audio.size(); ++i) {
        const AudioStream& track = file.audio[i];
        overhead.headerBytes += kAviAudioStreamHeaders + strfPayload(track.codec);
        const std::int64_t packets =
            audioPackets(track.codec, track.sampleRate, file.frames, file.frameRate);
        chunks += packets;
        padding += static_cast<double>(packets) * oddShare(track.codec, packetBytes(track));
        // When the first track's encoder delay is half a frame or more, the
        // video starts a frame late: an empty video chunk fills the frame.
        if (i == 0 && 2 * std::int64_t{encoderDelay(track.codec)} * file.frameRate.numerator >=
                          std::int64_t{track.sampleRate} * file.frameRate.denominator) {
            ++chunks;
        }
    }
    addAviChunks(overhead, chunks, 1 + static_cast<std::int64_t>(file.audio.size()),
                 file.fileBytes);
    overhead.paddingBytes = std::llround(padding);
    return overhead;
}

Overhead virtualDubAvi(const FileLayout& file) {
    Overhead overhead;
    std::int64_t headers = 12 + 12 + 64 + kVirtualDubVideoStreamHeaders + 268 + 12;
    const Fraction& rate = file.frameRate;
    const std::int64_t blocks = file.interleaveMilliseconds > 0
                                    ? (file.frames * rate.denominator * 1000 +
                                       rate.numerator * file.interleaveMilliseconds - 1) /
                                          (rate.numerator * file.interleaveMilliseconds)
                                    : (file.frames + file.interleave - 1) / file.interleave;
    std::int64_t chunks = file.frames;
    double padding = videoPadding(file.frames);
    for (const AudioStream& track : file.audio) {
        headers += kAviAudioStreamHeaders + strfPayload(track.codec);
        chunks += blocks;
        if (blocks > 0) {
            // A block holds the audio of `interleave` frames, whatever the
            // codec's own packets: its size follows the rate alone.
            padding += static_cast<double>(blocks) *
                       oddShare(AudioCodec::Mp3,
                                static_cast<double>(track.bytes) / static_cast<double>(blocks));
        }
    }
    overhead.headerBytes =
        (headers + kVirtualDubAlignment - 1) / kVirtualDubAlignment * kVirtualDubAlignment +
        kAviIdx1Header;
    addAviChunks(overhead, chunks, 1 + static_cast<std::int64_t>(file.audio.size()),
                 file.fileBytes);
    overhead.paddingBytes = std::llround(padding);
    return overhead;
}

// --- Matroska ---------------------------------------------------------------
// The length of an EBML size field for `value`.
std::int64_t sizeLength(std::int64_t value) {
    std::int64_t length = 1;
    while (length < 8 && value >= (std::int64_t{1} << (7 * length)) - 1) {
        ++length;
    }
    return length;
}

// The bytes of an unsigned integer element's value.
std::int64_t uintLength(std::int64_t value) {
    std::int64_t length = 1;
    while (length < 8 && value >= (std::int64_t{1} << (8 * length))) {
        ++length;
    }
    return length;
}

// A muxer's Matroska constants.
struct MatroskaLayout {
    // EBML header, Segment, SeekHead, Info, Tracks, Cues and Tags headers and
    // the video track's entry, tags and the room kept beside them.
    std::int64_t fileHeaders;
    // An audio track's entry, tags and kept room, by codec; a subtitle track's.
    std::int64_t audioTrack[4];
    std::int64_t subtitleTrack;
    // Frames an audio block laces together (1: no lacing).
    std::int64_t lace;
    std::int64_t cuePerKeyFrame;
    std::int64_t cuePerSubtitle;
    // A subtitle's BlockGroup (Block and BlockDuration) around its text.
    std::int64_t subtitleBlock;
};

// mkvmerge (libmatroska): a SeekHead with 4 KiB kept after it, 1 KiB kept
// after Tracks and 47 bytes more a track, statistics tags on every track,
// eight audio frames a block, cues on key frames and subtitles.
constexpr MatroskaLayout kMkvmerge{5352 + 504, {437, 433, 441, 445}, 417, 8, 19, 24, 12};
// ffmpeg: no room kept, a DURATION tag per track, a SimpleBlock a packet.
constexpr MatroskaLayout kFfmpegMatroska{657, {160, 160, 160, 160}, 150, 1, 20, 0, 16};

// Audio whose every frame has the same size: a constant bit rate at a sample
// rate that gives whole frames (48 and 32 kHz), or PCM.
bool constantFrames(const AudioStream& track) {
    if (track.codec == AudioCodec::Pcm) {
        return true;
    }
    if (track.codec == AudioCodec::Aac) {
        return false;
    }
    const std::int64_t bits = track.bitsPerSecond * samplesPerPacket(track.codec, track.sampleRate);
    return bits % (std::int64_t{8} * track.sampleRate) == 0;
}

// The first frame of each cluster, by the rule both muxers follow: a cluster
// at every key frame, and one more when 5 seconds have passed in it.
std::vector<std::int64_t> clusterStarts(const FileLayout& file) {
    std::vector<std::int64_t> starts;
    const Fraction& rate = file.frameRate;
    const std::int64_t span =
        std::max<std::int64_t>(1, (5 * rate.numerator + rate.denominator - 1) / rate.denominator);
    const std::int64_t key = std::max<std::int64_t>(1, file.keyInterval);
    for (std::int64_t gop = 0; gop < file.frames; gop += key) {
        const std::int64_t end = std::min(file.frames, gop + key);
        for (std::int64_t frame = gop; frame < end; frame += span) {
            starts.push_back(frame);
        }
    }
    return starts;
}

Overhead matroska(const MatroskaLayout& layout, const FileLayout& file) {
    Overhead overhead;
    overhead.headerBytes = layout.fileHeaders;
    const std::vector<std::int64_t> starts = clusterStarts(file);
    const auto clusters = static_cast<std::int64_t>(starts.size());
    overhead.segments = clusters;
    std::int64_t bytes = 0;
    const std::int64_t clusterSize = clusters > 0 ? file.fileBytes / clusters : 0;
    for (const std::int64_t frame : starts) {
        const std::int64_t milliseconds =
            frame * 1000 * file.frameRate.denominator / file.frameRate.numerator;
        bytes += 4 + sizeLength(clusterSize) + 2 + uintLength(milliseconds);
    }
    // SimpleBlock: its ID, its size, the track, the time code and the flags.
    const std::int64_t frameMean = file.frames > 0 ? file.videoBytes / file.frames : 0;
    bytes += file.frames * (1 + sizeLength(frameMean + 4) + 4);
    std::int64_t chunks = file.frames;
    const std::int64_t keyFrames = (file.frames + std::max<std::int64_t>(1, file.keyInterval) - 1) /
                                   std::max<std::int64_t>(1, file.keyInterval);
    bytes += keyFrames * layout.cuePerKeyFrame;
    for (const AudioStream& track : file.audio) {
        overhead.headerBytes += layout.audioTrack[static_cast<int>(track.codec)];
        std::int64_t packets =
            audioPackets(track.codec, track.sampleRate, file.frames, file.frameRate);
        double mean = packetBytes(track);
        if (layout.lace > 1 && track.codec == AudioCodec::Pcm) {
            // mkvmerge cuts PCM into frames of 40 ms.
            packets =
                (file.frames * file.frameRate.denominator * 25 + file.frameRate.numerator - 1) /
                file.frameRate.numerator;
            mean = static_cast<double>(track.bitsPerSecond) / (8.0 * 25);
        }
        if (packets == 0) {
            continue;
        }
        if (layout.lace == 1) {
            bytes += packets * (1 + sizeLength(static_cast<std::int64_t>(mean) + 4) + 4);
            chunks += packets;
            continue;
        }
        // Laces end with their cluster: each cluster's last one is short,
        // the half of a lace more on average.
        const double lace = static_cast<double>(layout.lace);
        const double perCluster =
            static_cast<double>(packets) / static_cast<double>(std::max<std::int64_t>(1, clusters));
        const std::int64_t blocks = std::clamp<std::int64_t>(
            std::llround(static_cast<double>(std::max<std::int64_t>(1, clusters)) *
                         (perCluster / lace + (lace - 1) / (2 * lace))),
            1, packets);
        const std::int64_t framesPerBlock = (packets + blocks - 1) / blocks;
        // Fixed-size lacing costs nothing a frame, and is taken whenever the
        // frames of a block are alike; EBML lacing costs the first size and
        // a byte for each further difference. A constant-rate MP3 or AC-3
        // stream has two neighbouring sizes, the larger one a share `q` of
        // its frames; AAC's sizes vary.
        double laceSizes = 0;
        if (!constantFrames(track)) {
            const double ebml = static_cast<double>(sizeLength(static_cast<std::int64_t>(mean)) +
                                                    std::max<std::int64_t>(0, framesPerBlock - 2));
            double alike = 0;
            if (track.codec != AudioCodec::Aac) {
                const double q = mean - std::floor(mean);
                alike = std::pow(q, static_cast<double>(framesPerBlock)) +
                        std::pow(1 - q, static_cast<double>(framesPerBlock));
            }
            laceSizes = ebml * (1 - alike);
        }
        const auto data = static_cast<std::int64_t>(mean * static_cast<double>(framesPerBlock));
        bytes += blocks * (1 + sizeLength(data + 5) + 4 + 1) +
                 std::llround(static_cast<double>(blocks) * laceSizes);
        chunks += blocks;
    }
    for (const SubtitleStream& track : file.subtitles) {
        overhead.headerBytes += layout.subtitleTrack;
        bytes += track.entries * (layout.subtitleBlock + layout.cuePerSubtitle);
        chunks += track.entries;
    }
    overhead.chunks = chunks;
    overhead.chunkBytes = bytes;
    return overhead;
}

// --- MP4 -------------------------------------------------------------------
// ftyp, the free box kept for a 64-bit mdat size, mdat's header, moov's
// header, mvhd and udta with the writing library.
constexpr std::int64_t kMp4FileBoxes = 28 + 8 + 8 + 8 + 108 + 98;
// A track's trak, tkhd, edts, mdia, mdhd, hdlr, minf, its media header, dinf
// and stbl; then stsd for MPEG-4 video.
constexpr std::int64_t kMp4VideoTrack = 293 + 234;
constexpr std::int64_t kMp4AudioTrack = 289;
// A mov_text track's boxes, its sample tables' headers included.
constexpr std::int64_t kMp4SubtitleTrack = 388;
// ffmpeg closes a chunk at 1 MiB.
constexpr double kMp4ChunkLimit = 1 << 20;

std::int64_t mp4AudioDescription(AudioCodec codec) {
    switch (codec) {
        case AudioCodec::Mp3:
            return 116 + 32;  // stsd with esds; stts of two entries
        case AudioCodec::Ac3:
            return 83 + 24 + 4;  // stsd with dac3; one stts entry; a brand in ftyp
        case AudioCodec::Aac:
            return 126 + 32;
        case AudioCodec::Pcm:
            return 0;  // refused before
    }
    return 0;
}

// The chunks and the sample-to-chunk entries of each track, as ffmpeg forms
// them: packets in decoding order, a chunk for each run of one track's
// packets, at most 1 MiB.
struct TrackChunks {
    std::int64_t chunks = 0;
    std::int64_t entries = 0;
};

std::vector<TrackChunks> mp4Chunks(const FileLayout& file, const std::vector<std::int64_t>& packets,
                                   const std::vector<double>& means) {
    struct Track {
        std::int64_t next = 0;
        std::int64_t runSamples = 0;
        double runBytes = 0;
        std::int64_t previousSamples = -1;
    };
    const size_t count = packets.size();
    std::vector<Track> state(count);
    std::vector<TrackChunks> result(count);
    auto close = [&](size_t t) {
        Track& track = state[t];
        if (track.runSamples == 0) {
            return;
        }
        ++result[t].chunks;
        if (track.runSamples != track.previousSamples) {
            ++result[t].entries;
        }
        track.previousSamples = track.runSamples;
        track.runSamples = 0;
        track.runBytes = 0;
    };
    // The decoding time of packet `n` of track `t`, in seconds: frames at
    // the frame rate, audio packets moved back by the encoder's delay.
    auto time = [&](size_t t, std::int64_t n) {
        if (t == 0) {
            return static_cast<double>(n) * static_cast<double>(file.frameRate.denominator) /
                   static_cast<double>(file.frameRate.numerator);
        }
        const AudioStream& track = file.audio[t - 1];
        return (static_cast<double>(n) * samplesPerPacket(track.codec, track.sampleRate) -
                encoderDelay(track.codec)) /
               track.sampleRate;
    };
    size_t last = count;
    for (;;) {
        size_t pick = count;
        double earliest = std::numeric_limits<double>::infinity();
        for (size_t t = 0; t < count; ++t) {
            if (state[t].next < packets[t]) {
                const double at = time(t, state[t].next);
                if (at < earliest) {
                    earliest = at;
                    pick = t;
                }
            }
        }
        if (pick == count) {
            break;
        }
        Track& track = state[pick];
        if (pick != last || track.runBytes + means[pick] >= kMp4ChunkLimit) {
            close(pick);
        }
        ++track.runSamples;
        track.runBytes += means[pick];
        ++track.next;
        last = pick;
    }
    for (size_t t = 0; t < count; ++t) {
        close(t);
    }
    return result;
}

Overhead ffmpegMp4(const FileLayout& file) {
    Overhead overhead;
    overhead.headerBytes = kMp4FileBoxes + kMp4VideoTrack;
    // Chunk offsets take 64 bits (co64) in a file beyond 4 GiB.
    const std::int64_t offset = file.fileBytes > (std::int64_t{1} << 32) ? 8 : 4;
    std::vector<std::int64_t> packets{file.frames};
    std::vector<double> means{file.frames > 0 ? static_cast<double>(file.videoBytes) /
                                                    static_cast<double>(file.frames)
                                              : 0.0};
    for (const AudioStream& track : file.audio) {
        const std::int64_t n =
            audioPackets(track.codec, track.sampleRate, file.frames, file.frameRate);
        packets.push_back(n);
        means.push_back(packetBytes(track));
    }
    const std::vector<TrackChunks> chunks = mp4Chunks(file, packets, means);
    const std::int64_t keyFrames = (file.frames + std::max<std::int64_t>(1, file.keyInterval) - 1) /
                                   std::max<std::int64_t>(1, file.keyInterval);
    // stts, stss, stsc, stsz and stco of the video.
    std::int64_t bytes = 24 + 16 + 4 * keyFrames + 16 + 12 * chunks[0].entries + 20 +
                         4 * file.frames + 16 + offset * chunks[0].chunks;
    std::int64_t total = chunks[0].chunks;
    for (size_t i = 0; i < file.audio.size(); ++i) {
        const AudioStream& track = file.audio[i];
        overhead.headerBytes += kMp4AudioTrack + mp4AudioDescription(track.codec);
        const TrackChunks& c = chunks[i + 1];
        bytes += 16 + 12 * c.entries + 20 + (constantFrames(track) ? 0 : 4 * packets[i + 1]) + 16 +
                 offset * c.chunks;
        total += c.chunks;
    }
    for (const SubtitleStream& track : file.subtitles) {
        // A sample for each cue and one for each gap between them, each
        // with its 2-byte text length: time, size, chunk tables.
        overhead.headerBytes += kMp4SubtitleTrack;
        const std::int64_t samples = 2 * track.entries + 1;
        bytes += samples * (8 + 4 + 2) + (track.entries + 1) * 12 + 2 * track.entries * offset;
        total += 2 * track.entries;
    }
    overhead.chunks = total;
    overhead.chunkBytes = bytes;
    return overhead;
}

}  // namespace

Overhead& Overhead::operator+=(const Overhead& other) {
    chunks += other.chunks;
    chunkBytes += other.chunkBytes;
    headerBytes += other.headerBytes;
    paddingBytes += other.paddingBytes;
    bytes += other.bytes;
    segments += other.segments;
    return *this;
}

double packetBytes(const AudioStream& track) {
    return static_cast<double>(track.bitsPerSecond) *
           samplesPerPacket(track.codec, track.sampleRate) / (8.0 * track.sampleRate);
}

int samplesPerPacket(AudioCodec codec, int sampleRate) {
    switch (codec) {
        case AudioCodec::Mp3:
            return sampleRate >= 32000 ? 1152 : 576;
        case AudioCodec::Ac3:
            return 1536;
        case AudioCodec::Aac:
        case AudioCodec::Pcm:
            return 1024;
    }
    return 1024;
}

int encoderDelay(AudioCodec codec) {
    switch (codec) {
        case AudioCodec::Mp3:
            return 1105;  // LAME's 576 and its decoder's 529
        case AudioCodec::Ac3:
            return 256;
        case AudioCodec::Aac:
            return 1024;
        case AudioCodec::Pcm:
            return 0;
    }
    return 0;
}

std::int64_t audioPackets(AudioCodec codec, int sampleRate, std::int64_t frames,
                          const Fraction& frameRate) {
    if (frames <= 0) {
        return 0;
    }
    // The samples of the film, a started one counted, and the encoder's.
    const __int128 product = static_cast<__int128>(frames) * sampleRate * frameRate.denominator;
    const auto samples =
        static_cast<std::int64_t>((product + frameRate.numerator - 1) / frameRate.numerator);
    const std::int64_t per = samplesPerPacket(codec, sampleRate);
    return (samples + encoderDelay(codec) + per - 1) / per;
}

const char* codecName(AudioCodec codec) {
    switch (codec) {
        case AudioCodec::Mp3:
            return "mp3";
        case AudioCodec::Ac3:
            return "ac3";
        case AudioCodec::Aac:
            return "aac";
        case AudioCodec::Pcm:
            return "pcm";
    }
    return "";
}

const char* muxerName(Muxer muxer) {
    switch (muxer) {
        case Muxer::Ffmpeg:
            return "ffmpeg";
        case Muxer::VirtualDub:
            return "virtualdub";
        case Muxer::Mkvmerge:
            return "mkvmerge";
    }
    return "";
}

const char* containerName(Container container) {
    switch (container) {
        case Container::None:
            return "none";
        case Container::Avi:
            return "avi";
        case Container::Mkv:
            return "mkv";
        case Container::Mp4:
            return "mp4";
    }
    return "";
}

Muxer defaultMuxer(Container container) {
    return container == Container::Mkv ? Muxer::Mkvmerge : Muxer::Ffmpeg;
}

bool writes(Muxer muxer, Container container) {
    switch (container) {
        case Container::None:
            return true;
        case Container::Avi:
            return muxer == Muxer::Ffmpeg || muxer == Muxer::VirtualDub;
        case Container::Mkv:
            return muxer == Muxer::Ffmpeg || muxer == Muxer::Mkvmerge;
        case Container::Mp4:
            return muxer == Muxer::Ffmpeg;
    }
    return false;
}

Overhead overheadOf(Container container, Muxer muxer, const FileLayout& file) {
    Overhead overhead;
    switch (container) {
        case Container::None:
            return overhead;
        case Container::Avi:
            overhead = muxer == Muxer::VirtualDub ? virtualDubAvi(file) : ffmpegAvi(file);
            break;
        case Container::Mkv:
            overhead = matroska(muxer == Muxer::Mkvmerge ? kMkvmerge : kFfmpegMatroska, file);
            break;
        case Container::Mp4:
            overhead = ffmpegMp4(file);
            break;
    }
    overhead.bytes = overhead.chunkBytes + overhead.headerBytes + overhead.paddingBytes;
    return overhead;
}

}  // namespace plan
