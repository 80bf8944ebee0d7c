// The container models against the muxers themselves: files made by ffmpeg
// and mkvmerge from generated pictures and tones, their overhead measured as
// the file's size less the payload of every packet ffprobe reads, and the
// planner's prediction for the same film held within 2 % of it (4 KiB for
// the short files). Skipped where the tools are missing.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/temporary_folder.h"
#include "plan_options.h"
#include "planner.h"
#include "testing/child_process.h"

namespace {

using testsupport::ChildProcess;

// One sound track, described once for both sides: makeFilm turns it into encoder options and
// predict into planner options.
struct Track {
    const char* codec;  // the planner's name
    int sampleRate;
    // Not read for "pcm", whose rate follows from the sample rate and 16 bits a sample.
    int kbps;  // 1000 bits a second
};

// One film to make and predict. The same values feed the real tools and the planner, so a
// difference in overhead comes from the container model and not from differing inputs.
struct Case {
    // Also becomes the test's name in the parameterised suite, so it must be unique there and free
    // of spaces and punctuation.
    const char* name;
    const char* container;
    const char* muxer;
    int seconds;
    // Kept as text because ffmpeg and parseFrameRate both read it; "30000/1001" thus stays exact
    // on both sides.
    const char* fps;
    int keyInterval;
    std::vector<Track> audio;
    int subtitleTracks;
};

// A subtitle file of one cue every 4 seconds.
std::string writeSubRip(const std::filesystem::path& path, int seconds, int track) {
    std::ofstream out(path);
    int number = 1;
    // Cues start at 1, 5, 9 and so on, and last 2.5 seconds. The condition keeps the last one
    // inside the film: 10 seconds give 2 cues, 60 give 15 and 180 give 45.
    for (int at = 1; at + 2 < seconds; at += 4, ++number) {
        char times[64];
        std::snprintf(times, sizeof times, "%02d:%02d:%02d,000 --> %02d:%02d:%02d,500", at / 3600,
                      at / 60 % 60, at % 60, (at + 2) / 3600, (at + 2) / 60 % 60, (at + 2) % 60);
        // Each third cue has a second line, so the texts differ in length. The empty line closes
        // the cue, as SubRip requires.
        out << number << "\n"
            << times << "\nRéplique " << number << " de la piste " << track
            << (number % 3 == 0 ? "\nsur deux lignes" : "") << "\n\n";
    }
    // The stream closes as the function returns, so the file is complete before a muxer opens it.
    return path.string();
}

// Maps the planner's codec names to ffmpeg's encoders. A name that is not listed falls through to
// "aac", so a new codec needs its own branch here.
const char* ffmpegEncoder(const std::string& codec) {
    if (codec == "mp3") {
        return "libmp3lame";
    }
    if (codec == "pcm") {
        return "pcm_s16le";
    }
    return codec == "ac3" ? "ac3" : "aac";
}

class Tools {
public:
    // The overhead cases need the encoder, the prober and the Matroska muxer; one missing tool
    // skips even the cases that would not have used it.
    static bool present() {
        return !testsupport::findProgram("ffmpeg").empty() &&
               !testsupport::findProgram("ffprobe").empty() &&
               !testsupport::findProgram("mkvmerge").empty();
    }

    // ASSERT_EQ returns from this function alone, not from its caller. A caller that must stop
    // after a failed tool has to look at HasFatalFailure, as checkCase does.
    static void run(const std::string& program, const std::vector<std::string>& args) {
        const ChildProcess::Result result = ChildProcess::run(testsupport::findProgram(program),
                                                              args, {}, std::chrono::seconds(110));
        ASSERT_EQ(result.status, 0) << program << " failed:\n" << result.err;
    }
};

// The file's size less the payload of its packets, and its packets by stream.
struct Measure {
    std::int64_t size = 0;
    std::int64_t overhead = 0;
    // Keyed by ffprobe's stream index. The video is stream 0 because makeFilm maps it first.
    std::map<int, std::int64_t> packets;
};

Measure measure(const std::filesystem::path& file) {
    // The packet entries in csv form without section names come out one packet a line, such as
    // "1,384" for 384 bytes in stream 1.
    const ChildProcess::Result probe =
        ChildProcess::run(testsupport::findProgram("ffprobe"),
                          {"-v", "error", "-show_entries", "packet=stream_index,size", "-of",
                           "csv=p=0", file.string()},
                          {}, std::chrono::seconds(60));
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(probe.status, 0) << probe.err;
    Measure m;
    m.size = static_cast<std::int64_t>(std::filesystem::file_size(file));
    std::int64_t payload = 0;
    std::istringstream lines(probe.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines without a comma hold no packet and are passed over, as they would make the number
        // conversions throw.
        const size_t comma = line.find(',');
        if (comma == std::string::npos) {
            continue;
        }
        // The map creates a missing stream's counter at zero, so "1,384" adds one packet to stream
        // 1 and 384 bytes to the payload.
        ++m.packets[std::stoi(line.substr(0, comma))];
        payload += std::stoll(line.substr(comma + 1));
    }
    // What remains is all the container adds: headers, indexes and padding alike.
    m.overhead = m.size - payload;
    return m;
}

// The film of a case, made as its muxer makes it: ffmpeg encodes the
// pictures and tones (and muxes them, for the ffmpeg cases); mkvmerge muxes
// ffmpeg's AVI with the subtitle files.
// The pictures: `source` (a lavfi source and its size) at the case's rate and
// duration, then the filters of `filters` ("" or ",noise=...").
struct Pictures {
    // Must already carry one option, as in "testsrc=size=320x240", because the rate is appended
    // with a colon.
    const char* source;
    const char* filters;
    // Split at white space into separate arguments, so no single argument may contain a space.
    const char* videoOptions;
};

// Builds the command in the order ffmpeg numbers its inputs: pictures as 0, sound tracks from 1,
// then subtitle files. The -map options rely on that order. `subtitles` is filled for the caller,
// which hands the same files to predict. A path is returned even when a tool failed, so the caller
// must check before reading it.
std::filesystem::path makeFilm(const Case& c, const base::TemporaryFolder& folder,
                               std::vector<std::string>& subtitles, const Pictures& pictures) {
    const std::string duration = std::to_string(c.seconds);
    std::vector<std::string> args = {"-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     std::string(pictures.source) + ":rate=" + c.fps +
                                         ":duration=" + duration + pictures.filters};
    // Each track gets a tone of its own, 300, 600 and 900 Hz for three tracks, as long as the
    // pictures.
    for (size_t i = 0; i < c.audio.size(); ++i) {
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "sine=frequency=" + std::to_string(300 * (i + 1)) +
                                     ":sample_rate=" + std::to_string(c.audio[i].sampleRate) +
                                     ":duration=" + duration});
    }
    for (int i = 0; i < c.subtitleTracks; ++i) {
        subtitles.push_back(
            writeSubRip(folder / ("piste" + std::to_string(i) + ".srt"), c.seconds, i + 1));
    }
    const bool byFfmpeg = std::string(c.muxer) == "ffmpeg";
    // Only ffmpeg takes the subtitles as inputs here; for the other cases mkvmerge receives the
    // same paths further down.
    if (byFfmpeg) {
        for (const std::string& path : subtitles) {
            args.insert(args.end(), {"-i", path});
        }
    }
    // With no -map, ffmpeg would choose a single stream of each kind, which would lose the second
    // and third sound tracks.
    args.insert(args.end(), {"-map", "0:v"});
    for (size_t i = 0; i < c.audio.size(); ++i) {
        args.insert(args.end(), {"-map", std::to_string(i + 1) + ":a"});
    }
    if (byFfmpeg) {
        // The subtitles follow the sound inputs: with two sound tracks the first subtitle file is
        // input 3.
        for (size_t i = 0; i < subtitles.size(); ++i) {
            args.insert(args.end(), {"-map", std::to_string(c.audio.size() + 1 + i) + ":s"});
        }
    }
    std::istringstream video(pictures.videoOptions);
    for (std::string word; video >> word;) {
        args.push_back(word);
    }
    // Sets the longest distance between key frames; predict gives the planner the same number.
    args.insert(args.end(), {"-g", std::to_string(c.keyInterval)});
    // The options carry the track's index, as in "-b:a:1", so tracks with different codecs and
    // rates can share one file.
    for (size_t i = 0; i < c.audio.size(); ++i) {
        const std::string stream = std::to_string(i);
        args.insert(args.end(), {"-c:a:" + stream, ffmpegEncoder(c.audio[i].codec),
                                 "-ar:a:" + stream, std::to_string(c.audio[i].sampleRate)});
        // PCM has no rate to choose: its samples alone decide it.
        if (std::string(c.audio[i].codec) != "pcm") {
            args.insert(args.end(), {"-b:a:" + stream, std::to_string(c.audio[i].kbps) + "k"});
        }
    }
    // MP4 cannot carry SubRip as such, so ffmpeg converts the cues to mov_text, while Matroska
    // takes them as subrip.
    if (byFfmpeg && !subtitles.empty()) {
        args.insert(args.end(),
                    {"-c:s", std::string(c.container) == "mp4" ? "mov_text" : "subrip"});
    }
    // The extension tells ffmpeg which container to write. For mkvmerge the intermediate file is
    // an AVI whatever the case's container.
    const std::filesystem::path encoded =
        folder / (std::string("film.") + (byFfmpeg ? c.container : "avi"));
    args.push_back(encoded.string());
    Tools::run("ffmpeg", args);
    if (byFfmpeg) {
        return encoded;
    }
    const std::filesystem::path muxed = folder / "film.mkv";
    // The AVI comes before the subtitle files, which keeps the video as stream 0 for the frame
    // check in checkCase.
    std::vector<std::string> merge = {"-q", "-o", muxed.string(), encoded.string()};
    merge.insert(merge.end(), subtitles.begin(), subtitles.end());
    // Tools::run wants status 0, so a mere warning from mkvmerge, which then exits with 1, also
    // fails the case.
    Tools::run("mkvmerge", merge);
    return muxed;
}

// The frames of the film: a started one counted, as the sources give it.
std::int64_t frameCount(const Case& c) {
    const plan::Fraction rate = plan::parseFrameRate(c.fps);
    // Rounds up: 60 seconds at 30000/1001 are 1798.2 frames, counted as 1799, and 10 seconds are
    // 299.7, counted as 300.
    return (c.seconds * rate.numerator + rate.denominator - 1) / rate.denominator;
}

// The planner's request for the film as its user knows it: its frames and
// rate, its tracks by rate, codec and sample rate, its subtitle files, the
// muxer, and the size the file came to.
plan::Plan predict(const Case& c, std::int64_t size, const std::vector<std::string>& subtitles) {
    plan::Options options;
    // The real file's size goes in because the container's layout depends on it, for instance
    // where an AVI starts a new segment. The "B" is needed, as parseSize refuses a number without
    // a unit.
    options.size = std::to_string(size) + "B";
    options.frames = std::to_string(frameCount(c));
    options.fps = c.fps;
    options.container = c.container;
    options.muxer = c.muxer;
    options.keyInterval = std::to_string(c.keyInterval);
    for (const Track& track : c.audio) {
        // 16-bit mono at 48000 Hz gives 48000 x 16 / 1000 = 768.
        const int kbps =
            std::string(track.codec) == "pcm" ? track.sampleRate * 16 / 1000 : track.kbps;
        // Written in bps because the two sides read "128k" differently: ffmpeg takes it as 128000
        // bits, the planner as 128 x 1024.
        options.audio.push_back(std::to_string(kbps * 1000) + "bps");
        options.audioCodecs.emplace_back(track.codec);
        options.audioSampleRates.push_back(std::to_string(track.sampleRate));
    }
    options.subtitles = subtitles;
    // The same picture size is given whatever the film's real one; checkCase reads nothing but the
    // overhead from this plan.
    options.fixed = "320x240";
    return plan::makePlan(plan::buildRequest(options));
}

// The whole comparison for one film: make it, measure it, predict it, then hold the two overheads
// together. GTEST_SKIP and the ASSERT macros return from here, and the tests that call it do
// nothing afterwards.
void checkCase(const Case& c, const Pictures& pictures) {
    if (!Tools::present()) {
        GTEST_SKIP() << "ffmpeg, ffprobe or mkvmerge is not installed";
    }
    base::TemporaryFolder folder("muxer");
    std::vector<std::string> subtitles;
    const std::filesystem::path film = makeFilm(c, folder, subtitles, pictures);
    // A failed tool has only left Tools::run, so without this check a missing or partial film
    // would be measured.
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    const Measure real = measure(film);
    // Checked before predicting, because the planner is given this same count: with other frames
    // in the file the overheads would not be comparable. A film without any video packet makes
    // at() throw, which also fails the test.
    ASSERT_EQ(real.packets.at(0), frameCount(c)) << "the video's frames";
    const plan::Plan plan = predict(c, real.size, subtitles);
    const std::int64_t predicted = plan.overhead.bytes;
    // The floor rules up to 204800 bytes of overhead, where 2 % is 4096; an overhead of 500000
    // allows 10000 either way.
    const std::int64_t allowed = std::max<std::int64_t>(4096, real.overhead / 50);
    // The figures of the case, for the table of predicted and real overheads.
    std::printf("overhead %-28s file %11lld  real %9lld  predicted %9lld  %+6lld (%+.2f %%)\n",
                c.name, static_cast<long long>(real.size), static_cast<long long>(real.overhead),
                static_cast<long long>(predicted),
                static_cast<long long>(predicted - real.overhead),
                100.0 * static_cast<double>(predicted - real.overhead) /
                    static_cast<double>(real.overhead));
    EXPECT_LE(std::llabs(predicted - real.overhead), allowed)
        << c.name << ": predicted " << predicted << ", real " << real.overhead;
}

// GoogleTest finds this by the type of its argument and prints the case's name instead of its raw
// bytes. It has to stay in the namespace of Case for that.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class MuxerOverhead : public ::testing::TestWithParam<Case> {};

TEST_P(MuxerOverhead, PredictionIsWithinTwoPerCentOfTheRealFile) {
    checkCase(GetParam(), Pictures{"testsrc=size=320x240", "", "-c:v mpeg4 -b:v 600k"});
}

// At 48 kHz an MP3 frame of 128 kbit/s is 384 bytes each time. At 44.1 kHz it averages about
// 417.96, so frames of 417 and 418 bytes alternate and some need padding. Both rates are therefore
// worth a case.
const Track kMp3At48{"mp3", 48000, 128};
const Track kMp3At44{"mp3", 44100, 128};
const Track kAc3At48{"ac3", 48000, 192};
const Track kAc3At44{"ac3", 44100, 192};
const Track kAacAt48{"aac", 48000, 128};
const Track kAacAt44{"aac", 44100, 128};
const Track kPcmAt48{"pcm", 48000, 768};

// The cases vary the container, the muxer, the codecs, the number of tracks and the length. A key
// interval of 12 over 250 frames forces at least 21 key frames, against one for an interval of
// 250. The final function names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Muxers, MuxerOverhead,
    ::testing::Values(
        Case{"AviFfmpegNoAudio", "avi", "ffmpeg", 10, "25", 250, {}, 0},
        Case{"AviFfmpegMp3At48", "avi", "ffmpeg", 60, "25", 250, {kMp3At48}, 0},
        Case{"AviFfmpegMp3At44Ntsc", "avi", "ffmpeg", 60, "30000/1001", 300, {kMp3At44}, 0},
        Case{"AviFfmpegAc3At48", "avi", "ffmpeg", 60, "25", 250, {kAc3At48}, 0},
        Case{"AviFfmpegAacAt44", "avi", "ffmpeg", 60, "25", 250, {kAacAt44}, 0},
        Case{"AviFfmpegMp3Ac3", "avi", "ffmpeg", 180, "25", 250, {kMp3At48, kAc3At44}, 0},
        Case{
            "AviFfmpegThreeMp3", "avi", "ffmpeg", 10, "25", 250, {kMp3At48, kMp3At48, kMp3At44}, 0},
        Case{"AviFfmpegPcm", "avi", "ffmpeg", 10, "25", 250, {kPcmAt48}, 0},
        Case{"MkvMkvmergeNoAudio", "mkv", "mkvmerge", 10, "25", 12, {}, 0},
        Case{"MkvMkvmergeMp3Subtitles", "mkv", "mkvmerge", 60, "25", 250, {kMp3At48}, 1},
        Case{"MkvMkvmergeAc3AacTwoSubtitles",
             "mkv",
             "mkvmerge",
             180,
             "25",
             250,
             {kAc3At48, kAacAt44},
             2},
        Case{"MkvMkvmergeThreeTracksShortGops",
             "mkv",
             "mkvmerge",
             10,
             "25",
             12,
             {kMp3At48, kMp3At44, kAacAt48},
             0},
        Case{"MkvMkvmergePcm", "mkv", "mkvmerge", 10, "25", 250, {kPcmAt48}, 0},
        Case{"MkvFfmpegAac", "mkv", "ffmpeg", 60, "25", 250, {kAacAt48}, 0},
        Case{"MkvFfmpegTwoMp3Subtitles", "mkv", "ffmpeg", 60, "25", 250, {kMp3At48, kMp3At44}, 1},
        Case{"Mp4FfmpegNoAudio", "mp4", "ffmpeg", 60, "25", 250, {}, 0},
        Case{"Mp4FfmpegAacSubtitles", "mp4", "ffmpeg", 60, "25", 250, {kAacAt44}, 1},
        Case{"Mp4FfmpegAc3Mp3", "mp4", "ffmpeg", 180, "25", 250, {kAc3At44, kMp3At48}, 0},
        Case{"Mp4FfmpegThreeAacNtsc",
             "mp4",
             "ffmpeg",
             10,
             "30000/1001",
             300,
             {kAacAt48, kAacAt48, kAacAt44},
             0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Ten minutes at 44.1 kHz: the MP3 track's odd frames and its packets count
// over a film's length. Small pictures keep the encoding short.
TEST(MuxerOverheadLong, AviOfTenMinutes) {
    // Comes to 15000 frames and about 22969 MP3 packets, as 600 x 44100 / 1152 is 22968.75.
    checkCase(Case{"AviFfmpegMp3At44TenMinutes", "avi", "ffmpeg", 600, "25", 250, {kMp3At44}, 0},
              Pictures{"testsrc=size=160x120", "", "-c:v mpeg4 -b:v 600k"});
}

// Past 1 GiB an AVI goes on in OpenDML segments; frames of noise at a high
// quality make 1.5 GB in a few seconds of encoding.
TEST(MuxerOverheadBig, AviPastOneGibibyteInOpenDmlSegments) {
    // The noise filter is attached to the source by its leading comma, and -q:v 2 fixes the
    // quality instead of a rate, so the hard-to-compress pictures can grow large.
    checkCase(Case{"AviFfmpegOpenDml", "avi", "ffmpeg", 150, "25", 250, {kMp3At48}, 0},
              Pictures{"testsrc2=size=640x480", ",noise=alls=60:allf=t", "-c:v mpeg4 -q:v 2"});
}

// The film encoded in two passes at the planned rate fits the planned size.
TEST(Landing, TwoPassEncodeAtThePlannedRateFitsThePlannedSize) {
    if (!Tools::present()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    base::TemporaryFolder folder("landing");
    const std::int64_t target = 8000000;
    plan::Options options;
    options.size = std::to_string(target) + "B";
    // 3000 frames at 25 a second are 120 seconds, the duration written in both lavfi sources
    // below; the three must change together.
    options.frames = "3000";
    options.fps = "25";
    options.audio = {"128kbps"};
    options.container = "avi";
    options.fixed = "320x240";
    const plan::Plan plan = plan::makePlan(plan::buildRequest(options));
    // A plan with a problem has no usable rate, so the test stops before the encoding.
    ASSERT_TRUE(plan.problem.empty()) << plan.problem;
    ASSERT_GT(plan.roomLeftBytes, 0);
    // The plan counts in kbit of 1024 bits while ffmpeg's -b:v takes bits. In all, 8000000 bytes
    // over 120 seconds are 533333 bit/s, of which the sound takes 128000.
    const std::string rate = std::to_string(plan.videoRate * 1024);
    // The prefix of the statistics files. Both passes need the same one, since the second reads
    // what the first wrote.
    const std::string log = (folder / "passes").string();
    const std::string film = (folder / "film.avi").string();
    const std::vector<std::string> inputs = {"-v",
                                             "error",
                                             "-y",
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             "testsrc2=size=320x240:rate=25:duration=120",
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             "sine=frequency=440:sample_rate=48000:duration=120"};
    const std::vector<std::string> video = {"-c:v", "mpeg4", "-b:v",         rate,
                                            "-g",   "250",   "-passlogfile", log};
    // The first pass gathers statistics on the pictures alone. Its output goes to /dev/null, which
    // has no extension, so the format must be named.
    std::vector<std::string> first = inputs;
    first.insert(first.end(), {"-map", "0:v"});
    first.insert(first.end(), video.begin(), video.end());
    first.insert(first.end(), {"-pass", "1", "-f", "avi", "/dev/null"});
    Tools::run("ffmpeg", first);
    // The second pass must repeat the same video options and adds the sound at the 128 kbit/s the
    // plan was told of.
    std::vector<std::string> second = inputs;
    second.insert(second.end(), {"-map", "0:v", "-map", "1:a"});
    second.insert(second.end(), video.begin(), video.end());
    second.insert(second.end(),
                  {"-pass", "2", "-c:a", "libmp3lame", "-b:a", "128k", "-ar", "48000", film});
    Tools::run("ffmpeg", second);
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(film));
    std::printf("landing: target %lld, planned %lld, encoded %lld, video rate %lld kbit/s\n",
                static_cast<long long>(target), static_cast<long long>(plan.plannedBytes),
                static_cast<long long>(size), static_cast<long long>(plan.videoRate));
    // Together with the check after it, this accepts a film from 7840000 to 8000000 bytes.
    EXPECT_LE(size, target);
    // And it lands near the plan, not far below it.
    EXPECT_GE(size, target - target / 50);
}

// A disc image of the film and its further files, as genisoimage writes it
// for a CD (ISO 9660 + Joliet) and for a DVD (UDF bridged with both): what it
// holds beyond the files' sectors is what the preset keeps back.
TEST(DiscImage, FileSystemTakesWhatThePresetKeepsBack) {
    if (testsupport::findProgram("genisoimage").empty()) {
        GTEST_SKIP() << "genisoimage is not installed";
    }
    struct Disc {
        const char* preset;
        std::vector<std::string> options;
    };
    // Zero, three and nine further files show whether the allowance follows their number as well
    // as the bare file system.
    for (const int extras : {0, 3, 9}) {
        base::TemporaryFolder folder("disc");
        const std::filesystem::path content = folder / "disque";
        std::filesystem::create_directory(content);
        std::filesystem::path film = content / "film.avi";
        { std::ofstream(film).put('x'); }
        // The file is written with one byte and closed, then extended, so ten million bytes need
        // not be written out.
        std::filesystem::resize_file(film, 10000000);
        std::vector<std::string> extraSizes;
        // Rounded up to whole sectors: 10000000 / 2048 is 4882.8, so the film takes 4883.
        std::int64_t sectors = (10000000 + plan::kSectorBytes - 1) / plan::kSectorBytes;
        for (int i = 0; i < extras; ++i) {
            const std::filesystem::path extra = content / ("annexe" + std::to_string(i) + ".nfo");
            { std::ofstream(extra) << std::string(3000, 'a'); }
            extraSizes.push_back(extra.string());
            // 3000 bytes do not fit in one sector of 2048, so each further file takes two.
            sectors += 2;
        }
        // -J adds the Joliet names and -udf the UDF structures. Both images are written to the
        // same path, the second replacing the first.
        for (const Disc& disc : {Disc{"cd80", {"-J"}}, Disc{"dvd5", {"-J", "-udf"}}}) {
            const std::filesystem::path image = folder / "image.iso";
            std::vector<std::string> args = {"-quiet"};
            args.insert(args.end(), disc.options.begin(), disc.options.end());
            args.insert(args.end(), {"-o", image.string(), content.string()});
            Tools::run("genisoimage", args);
            const auto imageBytes = static_cast<std::int64_t>(std::filesystem::file_size(image));
            plan::Options options;
            options.size = disc.preset;
            options.duration = "90";
            options.extras = extraSizes;
            // A variable called plan does not hide the namespace: a name before :: is looked up
            // among namespaces and types alone, so plan::kSectorBytes below still compiles.
            const plan::Plan plan = plan::makePlan(plan::buildRequest(options));
            std::printf(
                "disc %s with %d further files: image %lld, files %lld sectors, kept back "
                "%lld, real %lld\n",
                disc.preset, extras, static_cast<long long>(imageBytes),
                static_cast<long long>(sectors), static_cast<long long>(plan.fileSystemBytes),
                static_cast<long long>(imageBytes - sectors * plan::kSectorBytes));
            // An exact comparison, without tolerance: one sector more or less in the image fails
            // it. The DVD preset's figure grows with the further files, since it keeps a sector
            // back for each.
            EXPECT_EQ(plan.fileSystemBytes, imageBytes - sectors * plan::kSectorBytes)
                << disc.preset << " with " << extras << " further files";
        }
    }
}

}  // namespace
