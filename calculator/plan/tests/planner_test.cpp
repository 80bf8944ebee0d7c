/*
 * Holds the planner to three references: the engine behind the calculator's window, container
 * overheads worked out by hand, and its own results fed back in. Requests are either built
 * directly by windowRequest, in the window's units, or read from option texts by buildRequest;
 * makePlan turns both into a plan. The engine comparison asks for identical float bits, so even a
 * reordered calculation can fail it. Other tests follow bytes through the budget, from the disc
 * through file system, margin, side files and overhead to the video rate. The last ones cover
 * plans that do not fit, the neighbouring picture sizes and refused requests.
 */
#include "planner.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "base/temporary_folder.h"
#include "noyau.h"
#include "plan_options.h"

namespace {

// The same float, not-a-number included.
::testing::AssertionResult sameBits(float expected, float actual) {
    // Comparing the bits lets a not-a-number equal itself, which == would refuse, and tells 0.0
    // from -0.0, which == would not.
    if (std::bit_cast<std::uint32_t>(expected) == std::bit_cast<std::uint32_t>(actual)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "expected " << expected << " got " << actual;
}

// The window's inputs as the planner's request: a size in the calculator's
// megabytes, whole minutes, audio in its kbit/s, no container.
plan::Request windowRequest(int taille, int duree, int audio1, int audio2,
                            const std::string& format, bool divX3) {
    plan::Request request;
    // Widened before multiplying: 9000 megabytes, the largest the random test draws, are about
    // 9.4e9 bytes, past a 32-bit int.
    request.size.bytesPerFile = std::int64_t{taille} * 1024 * 1024;
    request.seconds = plan::Fraction{std::int64_t{duree} * 60, 1};
    // The window knows no frame count, so it is derived from the duration at the format's rate;
    // 120 minutes of PAL give 180000 frames.
    request.frames = plan::framesIn(request.seconds, plan::nominalFrameRate(format));
    request.format = format;
    request.divX3 = divX3;
    for (const int rate : {audio1, audio2}) {
        // A rate of zero means no track, so the request's list holds zero, one or two entries.
        if (rate != 0) {
            plan::AudioTrack track;
            track.bitsPerSecond = std::int64_t{rate} * 1024;
            request.audio.push_back(track);
        }
    }
    return request;
}

// The engine, made with its settings-file lines kept off the test's output.
class PlannerTest : public ::testing::Test {
protected:
    PlannerTest() {
        // The engine prints while it is being made, so std::cout is pointed at lines_ for that
        // moment. The old buffer must be put back before the constructor ends: lines_ dies with
        // the fixture while std::cout lives on.
        std::streambuf* saved = std::cout.rdbuf(lines_.rdbuf());
        noyau_.emplace();
        std::cout.rdbuf(saved);
    }

    std::ostringstream lines_;
    // Optional so that the engine is made inside the constructor's body, between the two buffer
    // changes; a plain member would be built before them.
    std::optional<Noyau> noyau_;
};

TEST_F(PlannerTest, RandomWindowInputsGiveCalculersResultsToTheBit) {
    // A fixed seed repeats the same draws from run to run. Adding or moving one draw changes all
    // the cases after it.
    std::mt19937 random(20261221);
    const char* formats[] = {"PAL", "NTSC 29.97", "NTSC 23.976"};
    const char* qualities[] = {"Optimale", "Bonne", "Moyenne", "Faible"};
    const float ratios[] = {2.35f, 1.85f, 1.778f, 1.667f, 1.36f, 1.333f, 1.25f};
    int refused = 0;
    int fixed = 0;
    for (int i = 0; i < 3000; ++i) {
        const int taille = std::uniform_int_distribution<int>(1, 9000)(random);
        const int duree = std::uniform_int_distribution<int>(1, 400)(random);
        const int audio1 = std::uniform_int_distribution<int>(0, 448)(random);
        // About one case in three may have a second track; a draw of zero still leaves it out.
        const int audio2 =
            random() % 3 == 0 ? std::uniform_int_distribution<int>(0, 448)(random) : 0;
        const std::string format = formats[random() % 3];
        const bool divX3 = random() % 2 == 0;
        plan::Request request = windowRequest(taille, duree, audio1, audio2, format, divX3);
        // One case in four on average, about 750 of 3000, comfortably above the 500 asked for at
        // the end.
        request.fixed = random() % 4 == 0;
        if (request.fixed) {
            // Any size is drawn, not just multiples of 16, so the comparison covers odd dimensions
            // too.
            request.largeur = std::uniform_int_distribution<int>(1, 1920)(random);
            request.hauteur = std::uniform_int_distribution<int>(1, 1080)(random);
            ++fixed;
        } else {
            request.qualite = qualities[random() % 4];
            // Half the ratios are the listed ones and half fall anywhere between 0.5 and 3, so
            // values outside the list are compared too.
            request.ratio = random() % 2 == 0
                                ? ratios[random() % 7]
                                : std::uniform_real_distribution<float>(0.5f, 3.0f)(random);
        }

        // One engine serves all 3000 cases, so each setting is written again every time; one left
        // out would keep the previous case's value. calculer must come after them all.
        noyau_->setTaille(taille);
        noyau_->setDuree(duree);
        noyau_->setAudio1(audio1);
        noyau_->setAudio2(audio2);
        noyau_->setFormat(format);
        noyau_->setDivX3(divX3);
        noyau_->setResolutionFixee(request.fixed);
        noyau_->setLargeur(request.largeur);
        noyau_->setHauteur(request.hauteur);
        noyau_->setQualite(request.qualite);
        noyau_->setRatio(request.ratio);
        noyau_->calculer();

        const plan::Plan result = plan::makePlan(request);
        // Names the inputs in a failure message, which would otherwise show bare numbers from
        // somewhere in the loop.
        SCOPED_TRACE("case " + std::to_string(i) + ": " + std::to_string(taille) + " Mo, " +
                     std::to_string(duree) + " min, audio " + std::to_string(audio1) + "+" +
                     std::to_string(audio2) + ", " + format);
        // ASSERT stops at the first mismatch instead of repeating it over the remaining cases.
        // Plans with a problem are compared as well, before they are counted as refused.
        ASSERT_TRUE(sameBits(noyau_->getBitrate(), result.bitrate));
        ASSERT_EQ(noyau_->getLargeur(), result.image.largeur);
        ASSERT_EQ(noyau_->getHauteur(), result.image.hauteur);
        ASSERT_EQ(noyau_->getResolution(), result.image.resolution);
        ASSERT_TRUE(sameBits(noyau_->getIndice(), result.image.indice));
        ASSERT_TRUE(sameBits(noyau_->getRatioFinal(), result.image.ratioFinal));
        // Each pair is looked at once, to make sure no picture size is listed twice.
        for (size_t a = 0; a < result.neighbours.size(); ++a) {
            for (size_t b = a + 1; b < result.neighbours.size(); ++b) {
                ASSERT_NE(result.neighbours[a].image.resolution,
                          result.neighbours[b].image.resolution);
            }
        }
        refused += result.problem.empty() ? 0 : 1;
    }
    // The table reaches both modes and plans that do not fit.
    EXPECT_GT(fixed, 500);
    EXPECT_GT(refused, 10);
}

// Two hours of PAL with one MP3 track at 128 kbit/s and 48 kHz, as ffmpeg
// writes it in one AVI: the figures worked out by hand from the layout.
plan::FileLayout twoHoursPal() {
    plan::FileLayout file;
    // 7200 seconds at 25 frames.
    file.frames = 180000;
    file.videoBytes = 600000000;
    // Below 1 GiB, so the AVI stays in one segment until a test raises it.
    file.fileBytes = 700000000;
    // 128000 bits a second for 7200 seconds are 115200000 bytes.
    file.audio.push_back(plan::AudioStream{plan::AudioCodec::Mp3, 48000, 115200000, 128000});
    return file;
}

TEST(Overhead, FfmpegAviChargesChunksHeadersAndPadding) {
    const plan::FileLayout file = twoHoursPal();
    // 345 600 000 samples and LAME's 1105 in frames of 1152: 300 001 packets.
    EXPECT_EQ(plan::audioPackets(plan::AudioCodec::Mp3, 48000, 180000, plan::Fraction{25, 1}),
              300001);
    const plan::Overhead o = plan::overheadOf(plan::Container::Avi, plan::Muxer::Ffmpeg, file);
    // The frames, the packets and the empty chunk of the late first frame.
    EXPECT_EQ(o.chunks, 180000 + 300001 + 1);
    // Each chunk costs an 8-byte header and a 16-byte entry in the AVI index, so the 480002 chunks
    // take 11520048 bytes.
    EXPECT_EQ(o.chunkBytes, 24 * o.chunks);
    EXPECT_EQ(o.headerBytes, 5754 + 8 + 4212 + 30);
    // Half the frames are odd; 384-byte MP3 frames never are.
    EXPECT_EQ(o.paddingBytes, 90000);
    // Chunks in an AVI start on even offsets, so an odd-sized frame costs one more byte. Half of
    // 180000 frames gives the 90000.
    EXPECT_EQ(o.segments, 1);
    EXPECT_EQ(o.bytes, o.chunkBytes + o.headerBytes + o.paddingBytes);
}

TEST(Overhead, FfmpegAviPastOneGibibyteGoesOnInOpenDmlSegments) {
    plan::FileLayout file = twoHoursPal();
    file.fileBytes = 3 * (std::int64_t{1} << 29);  // 1.5 GiB
    const plan::Overhead o = plan::overheadOf(plan::Container::Avi, plan::Muxer::Ffmpeg, file);
    // 1.5 GiB fill one segment of 1 GiB and half of another.
    EXPECT_EQ(o.segments, 2);
    // Two thirds of the chunks in the first GiB at 32 bytes, the rest at 16,
    // the two streams' standard indexes in each segment, one AVIX header.
    const std::int64_t first = (o.chunks * 2 + 1) / 3;
    // With 480002 chunks, `first` is 320001 and 160001 remain: 10240032 + 2560016 + 128 + 24 =
    // 12800200 bytes.
    EXPECT_EQ(o.chunkBytes, 32 * first + 16 * (o.chunks - first) + 32 * 2 * 2 + 24);
}

TEST(Overhead, VirtualDubInterleavesABlockEveryNFramesAndAlignsItsHeader) {
    plan::FileLayout file = twoHoursPal();
    // Two frames more than a multiple of 5 make the rounding visible: 180002 / 5 is 36000.4, so
    // 36001 blocks.
    file.frames = 180002;
    file.interleave = 5;
    const plan::Overhead o = plan::overheadOf(plan::Container::Avi, plan::Muxer::VirtualDub, file);
    EXPECT_EQ(o.chunks, 180002 + 36001);
    // The remainder of 8 comes from the alignment: the header is filled up to a multiple of 2048
    // and 8 bytes follow.
    EXPECT_EQ(o.headerBytes % 2048, 8);
    EXPECT_GE(o.headerBytes, 4620 + 4242 + 8);
    // Every 500 ms: 7200.08 seconds, 14401 blocks.
    file.interleaveMilliseconds = 500;
    // `interleave` still holds 5 here, so this also shows that the milliseconds win when both are
    // set. 7200.08 / 0.5 is 14400.16, rounded up to 14401.
    EXPECT_EQ(plan::overheadOf(plan::Container::Avi, plan::Muxer::VirtualDub, file).chunks,
              180002 + 14401);
}

TEST(Overhead, Mp4TablesShrinkWhenEveryAudioFrameHasTheSameSize) {
    plan::FileLayout file = twoHoursPal();
    // At 48 kHz each MP3 frame is 384 bytes, so a single size can stand for the whole track.
    const plan::Overhead constant =
        plan::overheadOf(plan::Container::Mp4, plan::Muxer::Ffmpeg, file);
    // At 44.1 kHz the frames are of two sizes: stsz lists each one.
    file.audio[0].sampleRate = 44100;
    const plan::Overhead varying =
        plan::overheadOf(plan::Container::Mp4, plan::Muxer::Ffmpeg, file);
    const std::int64_t packets =
        plan::audioPackets(plan::AudioCodec::Mp3, 44100, 180000, plan::Fraction{25, 1});
    EXPECT_GT(varying.chunkBytes - constant.chunkBytes, 4 * packets - 4 * 300001);
    // Beyond 4 GiB each chunk's offset takes 8 bytes instead of 4.
    file.fileBytes = std::int64_t{5} << 30;
    const plan::Overhead wide = plan::overheadOf(plan::Container::Mp4, plan::Muxer::Ffmpeg, file);
    // Compared with `varying` and not `constant`, because the track is still at 44.1 kHz; the
    // file's size is then the one difference, and the 4 extra bytes a chunk stand alone.
    EXPECT_EQ(wide.chunkBytes - varying.chunkBytes, 4 * wide.chunks);
}

TEST(Overhead, AviPlanTakesItOutOfTheVideoBudget) {
    // The size of zero is a placeholder, replaced by the disc preset on the next line.
    plan::Request request = windowRequest(0, 120, 128, 0, "PAL", true);
    request.size = plan::parseSize("cd80");
    request.container = plan::Container::Avi;
    const plan::Plan result = plan::makePlan(request);
    // The disc less its ISO 9660 structures.
    EXPECT_EQ(result.budgetBytes, 737280000 - 180 * 2048);
    EXPECT_EQ(result.overhead.bytes, 11855253);
    // 736911360 x 8 / 1024 / 7200 is 799.6, rounded down. The total is taken before the overhead,
    // which lowers the video rate alone.
    EXPECT_EQ(result.totalRate, 799);
    // ((736911360 - 11855253) x 8 - 131072 x 7200) / 1024 / 7200 = 658.74
    EXPECT_EQ(result.videoRate, 658);
    // What the rounded-down rate leaves: less than a kbit/s of the film.
    EXPECT_EQ(result.roomLeftBytes, result.budgetBytes - result.plannedBytes);
    EXPECT_GT(result.roomLeftBytes, 0);
    // 921600 bytes are what 1 kbit/s takes over two hours; leaving more would mean that a higher
    // whole rate still fitted.
    EXPECT_LT(result.roomLeftBytes, 1024 * 7200 / 8);
    request.container = plan::Container::None;
    // With no container the video gets 671 kbit/s, 13 more than in the AVI.
    EXPECT_EQ(plan::makePlan(request).videoRate, 799 - 128);
}

TEST(TwoDiscs, EachFileCarriesHalfTheFilmAndItsOwnHeaders) {
    plan::Request request = windowRequest(0, 120, 128, 0, "PAL", true);
    request.size = plan::parseSize("2xcd80");
    request.container = plan::Container::Avi;
    const plan::Plan both = plan::makePlan(request);
    plan::Request half = windowRequest(0, 60, 128, 0, "PAL", true);
    half.size = plan::parseSize("cd80");
    half.container = plan::Container::Avi;
    const plan::Plan one = plan::makePlan(half);
    // Each of the two files needs its own headers, and they match those of a film of half the
    // length on one disc.
    EXPECT_EQ(both.overhead.headerBytes, 2 * one.overhead.headerBytes);
    // The four bytes allow for rounding when the film is split; the two figures need not agree
    // exactly.
    EXPECT_NEAR(static_cast<double>(both.overhead.bytes), 2.0 * one.overhead.bytes, 4.0);
    // The rate comes from the two discs together, 1599.2 rounded down. Doubling the 799 of one
    // disc would give 1598.
    EXPECT_EQ(both.totalRate, 1599);
    EXPECT_TRUE(both.problem.empty());
    // 703 megabytes of the calculator are nearly one 80-minute CD, so this sets two discs against
    // one for the same film.
    EXPECT_GT(both.image.hauteur,
              plan::makePlan(windowRequest(703, 120, 128, 0, "PAL", true)).image.hauteur);
}

TEST(Reverse, TheSizeFromARateGivesThatRateBack) {
    for (const plan::Container container :
         {plan::Container::Avi, plan::Container::Mkv, plan::Container::Mp4}) {
        // The size is left at zero, since with a video rate set the planner works out the size
        // itself.
        plan::Request request = windowRequest(0, 95, 128, 0, "PAL", true);
        request.container = container;
        request.muxer = plan::defaultMuxer(container);
        request.videoRate = 1100;
        const plan::Plan reverse = plan::makePlan(request);
        ASSERT_TRUE(reverse.problem.empty()) << reverse.problem;
        // Without this the second plan would run from the rate again and prove nothing about the
        // size.
        request.videoRate.reset();
        request.size.bytesPerFile = reverse.plannedBytes;
        const plan::Plan forward = plan::makePlan(request);
        // The video rate is rounded down to whole kbit/s, so a planned size even slightly short
        // could come back as 1099.
        EXPECT_EQ(forward.videoRate, 1100) << plan::containerName(container);
        EXPECT_EQ(forward.overhead.bytes, reverse.overhead.bytes);
        // 95 minutes at 1228 kbit/s in all: one DVD, or two CDs of 80 minutes.
        for (const plan::Plan::Fit& fit : reverse.fits) {
            // 5700 seconds at 1228 x 1024 bits are 895948800 bytes, more than one CD of 737280000
            // but far below a DVD.
            if (std::string(fit.preset) == "cd80") {
                EXPECT_EQ(fit.discs, 2);
            }
            if (std::string(fit.preset) == "dvd5") {
                EXPECT_EQ(fit.discs, 1);
            }
        }
    }
}

TEST(Budget, MarginFileSystemAndSideFilesComeOffEachDisc) {
    base::TemporaryFolder folder("plan");
    const std::string subtitles = (folder / "film.srt").string();
    // The temporary stream closes at the end of the statement, so the file is complete when
    // buildRequest reads it.
    std::ofstream(subtitles) << "1\n00:00:01,000 --> 00:00:02,000\nBonjour\n\n"
                                "2\n00:00:03,000 --> 00:00:04,000\nAu revoir\nà bientôt\n\n";
    plan::Options options;
    options.size = "2xcd80";
    options.duration = "100";
    options.audio = {"128kbps"};
    options.container = "avi";
    options.margin = "1,5%";
    options.subtitles = {subtitles};
    options.extras = {"3000o"};
    const plan::Plan avi = plan::makePlan(plan::buildRequest(options));
    EXPECT_EQ(avi.fileSystemBytes, 368640);
    // 1.5 % of one disc is 11059200 bytes; the comma in the option's text is read as a decimal
    // separator.
    EXPECT_EQ(avi.marginBytes, 737280000LL * 15 / 1000);
    // Beside an AVI, the subtitle file takes a sector and the extra two,
    // shared by the two discs.
    EXPECT_EQ(avi.sideBytes, 3 * 2048 / 2);
    // 737280000 - 368640 - 11059200 - 3072 = 725849088 bytes for the film on each disc.
    EXPECT_EQ(avi.budgetBytes, 737280000LL - 368640 - 737280000LL * 15 / 1000 - 3072);
    // In an MKV the subtitles are the text of their two cues.
    options.container = "mkv";
    const plan::Plan mkv = plan::makePlan(plan::buildRequest(options));
    EXPECT_EQ(mkv.request.subtitles.at(0).entries, 2);
    // size() counts UTF-8 bytes, so the accented letter counts for two, and the line break inside
    // the second cue is included. Cue numbers and times are not.
    EXPECT_EQ(mkv.request.subtitles.at(0).textBytes,
              static_cast<std::int64_t>(std::string("Bonjour").size() +
                                        std::string("Au revoir\nà bientôt").size()));
    // The subtitles now travel inside the film, so just the two sectors of the extra remain,
    // shared by two discs.
    EXPECT_EQ(mkv.sideBytes, 2048);
    // On a DVD, UDF gives each further file an entry of a sector more.
    options.size = "dvd5";
    // There is one further file here, as the MKV has taken in the subtitles.
    EXPECT_EQ(plan::makePlan(plan::buildRequest(options)).fileSystemBytes, (423 + 1) * 2048);
    options.margin = "100%";
    EXPECT_THROW(plan::buildRequest(options), plan::InputError);
}

TEST(FrameRate, FramesAtAnNtscRateWithoutFormatComputeAtThatRate) {
    plan::Options options;
    options.size = "700Mo";
    options.frames = "100000";
    options.fps = "29.97";
    const plan::Plan ntsc = plan::makePlan(plan::buildRequest(options));
    EXPECT_EQ(ntsc.request.format, "NTSC 29.97");
    EXPECT_EQ(ntsc.frameRate, 29.97f);
    // 30000/1001 is about 29.97003, yet the computation uses the format's own 29.97, the same
    // float as for the decimal text.
    options.fps = "30000/1001";
    EXPECT_EQ(plan::makePlan(plan::buildRequest(options)).frameRate, 29.97f);
    // A rate no format has is the computation's own.
    options.fps = "24";
    const plan::Plan film = plan::makePlan(plan::buildRequest(options));
    EXPECT_EQ(film.frameRate, 24.0f);
    EXPECT_EQ(film.request.format, "");
    // A format given keeps its rate for the computation.
    options.fps = "29.97";
    options.format = "PAL";
    // The frames are still given at 29.97, but the named format wins and the computation runs at
    // 25.
    EXPECT_EQ(plan::makePlan(plan::buildRequest(options)).frameRate, 25.0f);
}

TEST(Warnings, APictureWiderThanTheSourceIsWarnedAbout) {
    // 4400 megabytes for one silent hour are about 10012 kbit/s, enough for the planner to choose
    // a very wide picture.
    plan::Request request = windowRequest(4400, 60, 0, 0, "PAL", true);
    const plan::Plan wide = plan::makePlan(request);
    ASSERT_GT(wide.image.largeur, 720);
    // ASSERT, because the next line reads the first warning.
    ASSERT_EQ(wide.warnings.size(), 1U);
    EXPECT_NE(wide.warnings[0].find("720"), std::string::npos);
    // Once the source is said to be 4096 wide, the same picture is no longer wider than it and the
    // warning goes.
    request.sourceWidth = 4096;
    EXPECT_TRUE(plan::makePlan(request).warnings.empty());
}

TEST(AudioFile, ItsSizeCountsAsTheRateItTakes) {
    base::TemporaryFolder folder("plan");
    // 128000 bits a second for two hours.
    const std::filesystem::path track = folder / "piste.mp3";
    { std::ofstream(track.string()).put('x'); }
    // Extends the one-byte file to the size of two hours at 128000 bits a second without writing
    // the data; the request takes just its size.
    std::filesystem::resize_file(track, 115200000);

    plan::Options options;
    options.size = "645Mo";
    options.duration = "120";
    options.audioFiles = {track.string()};
    const plan::Plan byFile = plan::makePlan(plan::buildRequest(options));
    EXPECT_EQ(byFile.request.audio.at(0).bytes, 115200000);
    // 115200000 x 8 / 1024 / 7200 is exactly 125, so comparing the floating-point value for
    // equality is sound.
    EXPECT_EQ(byFile.audioRate, 125.0);
    // 733.47 kbit/s in all, less 125: the same as a rate of 128 kbps.
    EXPECT_EQ(byFile.videoRate, 608);
    options.audioFiles.clear();
    // 128 kbps is 128000 bits, or 125 of the calculator's kbit, the same load as the file.
    options.audio = {"128kbps"};
    const plan::Plan byRate = plan::makePlan(plan::buildRequest(options));
    EXPECT_EQ(byRate.videoRate, byFile.videoRate);
    EXPECT_EQ(byRate.image.resolution, byFile.image.resolution);
}

TEST(AudioFile, AMissingEmptyOrSpecialFileIsRefused) {
    base::TemporaryFolder folder("plan");
    { std::ofstream((folder / "vide.mp3").string()); }
    plan::Options options;
    options.size = "645Mo";
    options.duration = "120";
    // In turn: a path that does not exist, a file of no bytes and a folder. The reason must quote
    // the path, so the user can tell which of several files is meant.
    for (const std::string& path : {(folder / "absent.mp3").string(),
                                    (folder / "vide.mp3").string(), folder.path().string()}) {
        options.audioFiles = {path};
        try {
            plan::buildRequest(options);
            ADD_FAILURE() << path << " was accepted";
        } catch (const plan::InputError& error) {
            EXPECT_EQ(error.option(), "--audio-file");
            EXPECT_NE(error.reason().find(path), std::string::npos) << error.reason();
        }
    }
}

TEST(Problem, AudioAboveTheTotalRateGivesTheWindowsZeroSizeWithTheReason) {
    const plan::Plan result = plan::makePlan(windowRequest(100, 180, 128, 0, "PAL", true));
    // 100 megabytes over 180 minutes are 75.85 kbit/s, rounded down to 75. Taking off 128 of sound
    // leaves -53, which the plan keeps as it is and repeats in its message.
    EXPECT_EQ(result.totalRate, 75);
    EXPECT_EQ(result.videoRate, -53);
    EXPECT_EQ(result.image.resolution, "0 x 0");
    EXPECT_EQ(result.problemOption, "--audio");
    EXPECT_NE(result.problem.find("-53 kbit/s"), std::string::npos) << result.problem;
    EXPECT_TRUE(result.neighbours.empty());
}

TEST(Problem, ASizeTooSmallWithNothingElseNamesTheSize) {
    plan::Request request = windowRequest(0, 90, 0, 0, "PAL", true);
    // One byte for 90 minutes leaves a total rate of zero once rounded down. With no sound track
    // to blame, the message must not speak of one.
    request.size.bytesPerFile = 1;
    const plan::Plan result = plan::makePlan(request);
    EXPECT_EQ(result.problemOption, "--size");
    EXPECT_EQ(result.problem.find("l'audio"), std::string::npos) << result.problem;
}

TEST(Problem, AnOverheadThatTakesTheLastBitsNamesTheContainer) {
    // 75 kbit/s in all, 74 of audio: the container's 24 bytes a frame (and as
    // much for the audio blocks) are 9.4 kbit/s more.
    plan::Request request = windowRequest(100, 180, 74, 0, "PAL", true);
    // The picture size is fixed so that both plans below differ in their container alone.
    request.fixed = true;
    request.largeur = 320;
    request.hauteur = 144;
    EXPECT_TRUE(plan::makePlan(request).problem.empty());
    request.container = plan::Container::Avi;
    const plan::Plan result = plan::makePlan(request);
    EXPECT_LE(result.videoRate, 0);
    EXPECT_EQ(result.problemOption, "--container");
}

TEST(Neighbours, AreMultiplesOf16AtTheRatioRatedAtThePlansRate) {
    plan::Request request = windowRequest(645, 120, 128, 0, "PAL", true);
    const plan::Plan result = plan::makePlan(request);
    // ASSERT, because the checks below read rows up to index 4.
    ASSERT_EQ(result.neighbours.size(), 5U);
    int chosen = 0;
    for (size_t i = 0; i < result.neighbours.size(); ++i) {
        const engine::Image& row = result.neighbours[i].image;
        EXPECT_EQ(row.hauteur % 16, 0);
        EXPECT_EQ(row.largeur % 16, 0);
        // Rows run upwards in steps of 16, from 160 to 224, which puts the chosen 192 in the
        // middle at index 2.
        EXPECT_EQ(row.hauteur, 160 + 16 * static_cast<int>(i));
        // Rates each row again with the engine, at the plan's own bitrate and frame rate; the
        // index must match to the bit.
        const engine::Image rated =
            engine::noterImage(result.bitrate, result.frameRate, row.largeur, row.hauteur);
        EXPECT_TRUE(sameBits(rated.indice, row.indice));
        chosen += result.neighbours[i].chosen ? 1 : 0;
    }
    EXPECT_EQ(chosen, 1);
    EXPECT_TRUE(result.neighbours[2].chosen);
    EXPECT_EQ(result.neighbours[2].image.resolution, "448 x 192");
    // Larger pictures, smaller index.
    EXPECT_GT(result.neighbours[0].image.indice, result.neighbours[4].image.indice);
}

TEST(Neighbours, AFixedSizeKeepsItsOwnRowBesideTheSnappedOnes) {
    plan::Request request = windowRequest(645, 120, 128, 0, "PAL", true);
    request.fixed = true;
    request.largeur = 500;
    request.hauteur = 210;
    const plan::Plan result = plan::makePlan(request);
    // The five multiples of 16 and the requested size itself. Rows are in order of height, so 210
    // falls between 208 and 224, at index 3.
    ASSERT_EQ(result.neighbours.size(), 6U);
    EXPECT_EQ(result.neighbours[3].image.resolution, "500 x 210");
    EXPECT_TRUE(result.neighbours[3].chosen);
    EXPECT_EQ(result.neighbours[2].image.hauteur, 208);
}

TEST(Request, UnknownFormatAndQualityAreRefusedByName) {
    plan::Request request = windowRequest(645, 120, 128, 0, "PAL", true);
    request.format = "SECAM";
    try {
        plan::makePlan(request);
        FAIL();
    } catch (const plan::InputError& error) {
        EXPECT_EQ(error.option(), "--format");
    }
    // Put back to a valid format, so that the quality is the one thing left to refuse.
    request.format = "PAL";
    request.qualite = "Excellente";
    try {
        plan::makePlan(request);
        FAIL();
    } catch (const plan::InputError& error) {
        EXPECT_EQ(error.option(), "--quality");
        EXPECT_NE(error.reason().find("Excellente"), std::string::npos);
    }
}

}  // namespace
