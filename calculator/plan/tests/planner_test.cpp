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
    request.size.bytesPerFile = std::int64_t{taille} * 1024 * 1024;
    request.seconds = plan::Fraction{std::int64_t{duree} * 60, 1};
    request.frames = plan::framesIn(request.seconds, plan::nominalFrameRate(format));
    request.format = format;
    request.divX3 = divX3;
    for (const int rate : {audio1, audio2}) {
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
        std::streambuf* saved = std::cout.rdbuf(lines_.rdbuf());
        noyau_.emplace();
        std::cout.rdbuf(saved);
    }

    std::ostringstream lines_;
    std::optional<Noyau> noyau_;
};

TEST_F(PlannerTest, RandomWindowInputsGiveCalculersResultsToTheBit) {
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
        const int audio2 =
            random() % 3 == 0 ? std::uniform_int_distribution<int>(0, 448)(random) : 0;
        const std::string format = formats[random() % 3];
        const bool divX3 = random() % 2 == 0;
        plan::Request request = windowRequest(taille, duree, audio1, audio2, format, divX3);
        request.fixed = random() % 4 == 0;
        if (request.fixed) {
            request.largeur = std::uniform_int_distribution<int>(1, 1920)(random);
            request.hauteur = std::uniform_int_distribution<int>(1, 1080)(random);
            ++fixed;
        } else {
            request.qualite = qualities[random() % 4];
            request.ratio = random() % 2 == 0
                                ? ratios[random() % 7]
                                : std::uniform_real_distribution<float>(0.5f, 3.0f)(random);
        }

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
        SCOPED_TRACE("case " + std::to_string(i) + ": " + std::to_string(taille) + " Mo, " +
                     std::to_string(duree) + " min, audio " + std::to_string(audio1) + "+" +
                     std::to_string(audio2) + ", " + format);
        ASSERT_TRUE(sameBits(noyau_->getBitrate(), result.bitrate));
        ASSERT_EQ(noyau_->getLargeur(), result.image.largeur);
        ASSERT_EQ(noyau_->getHauteur(), result.image.hauteur);
        ASSERT_EQ(noyau_->getResolution(), result.image.resolution);
        ASSERT_TRUE(sameBits(noyau_->getIndice(), result.image.indice));
        ASSERT_TRUE(sameBits(noyau_->getRatioFinal(), result.image.ratioFinal));
        refused += result.problem.empty() ? 0 : 1;
    }
    // The table reaches both modes and plans that do not fit.
    EXPECT_GT(fixed, 500);
    EXPECT_GT(refused, 10);
}

TEST(Overhead, AviChargesEachChunkAndEachFilesHeaders) {
    // Two hours of PAL: 180000 frames, one audio block a frame.
    const plan::Overhead one = plan::aviOverhead(180000, 1, 1, 1);
    EXPECT_EQ(one.chunks, 360000);
    EXPECT_EQ(one.bytes, 180000 * 24 + 180000 * 24 + 2048);
    // Two tracks, a block every 5 frames, the last block partly filled.
    const plan::Overhead sparse = plan::aviOverhead(180002, 2, 5, 1);
    EXPECT_EQ(sparse.chunks, 180002 + 2 * 36001);
    EXPECT_EQ(sparse.bytes, (180002 + 2 * 36001) * 24 + 2048);
    const plan::Overhead twoDiscs = plan::aviOverhead(180000, 0, 1, 2);
    EXPECT_EQ(twoDiscs.bytes, 180000 * 24 + 2 * 2048);
}

TEST(Overhead, AviPlanTakesItOutOfTheVideoBudget) {
    plan::Request request = windowRequest(0, 120, 128, 0, "PAL", true);
    request.size.bytesPerFile = 737280000;  // cd80
    request.container = plan::Container::Avi;
    const plan::Plan result = plan::makePlan(request);
    EXPECT_EQ(result.overhead.bytes, 8642048);
    EXPECT_EQ(result.totalRate, 800);
    // ((737280000 - 8642048) x 8 - 131072 x 7200) / 1024 / 7200 = 662.62
    EXPECT_EQ(result.videoRate, 662);
    request.container = plan::Container::None;
    EXPECT_EQ(plan::makePlan(request).videoRate, 800 - 128);
}

TEST(TwoDiscs, TheFilmSharesBothDiscsAndPaysTheHeadersTwice) {
    plan::Request request = windowRequest(0, 120, 128, 0, "PAL", true);
    request.size = plan::parseSize("2xcd80");
    request.container = plan::Container::Avi;
    const plan::Plan result = plan::makePlan(request);
    EXPECT_EQ(result.overhead.headerBytes, 2 * 2048);
    EXPECT_EQ(result.overhead.bytes, 360000 * 24 + 2 * 2048);
    EXPECT_EQ(result.totalRate, 1600);
    EXPECT_EQ(result.videoRate, 1462);
    EXPECT_TRUE(result.problem.empty());
    EXPECT_GT(result.image.hauteur,
              plan::makePlan(windowRequest(703, 120, 128, 0, "PAL", true)).image.hauteur);
}

TEST(AudioFile, ItsSizeCountsAsTheRateItTakes) {
    base::TemporaryFolder folder("plan");
    // 128000 bits a second for two hours.
    const std::filesystem::path track = folder / "piste.mp3";
    { std::ofstream(track.string()).put('x'); }
    std::filesystem::resize_file(track, 115200000);

    plan::Options options;
    options.size = "645Mo";
    options.duration = "120";
    options.audioFiles = {track.string()};
    const plan::Plan byFile = plan::makePlan(plan::buildRequest(options));
    EXPECT_EQ(byFile.request.audio.at(0).bytes, 115200000);
    EXPECT_EQ(byFile.audioRate, 125.0);
    // 733.47 kbit/s in all, less 125: the same as a rate of 128 kbps.
    EXPECT_EQ(byFile.videoRate, 608);
    options.audioFiles.clear();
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
    EXPECT_EQ(result.totalRate, 75);
    EXPECT_EQ(result.videoRate, -53);
    EXPECT_EQ(result.image.resolution, "0 x 0");
    EXPECT_EQ(result.problemOption, "--audio");
    EXPECT_NE(result.problem.find("-53 kbit/s"), std::string::npos) << result.problem;
    EXPECT_TRUE(result.neighbours.empty());
}

TEST(Problem, AnOverheadThatTakesTheLastBitsNamesTheContainer) {
    // 75 kbit/s in all, 74 of audio: the container's 24 bytes a frame (and as
    // much for the audio blocks) are 9.4 kbit/s more.
    plan::Request request = windowRequest(100, 180, 74, 0, "PAL", true);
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
    ASSERT_EQ(result.neighbours.size(), 5U);
    int chosen = 0;
    for (size_t i = 0; i < result.neighbours.size(); ++i) {
        const engine::Image& row = result.neighbours[i].image;
        EXPECT_EQ(row.hauteur % 16, 0);
        EXPECT_EQ(row.largeur % 16, 0);
        EXPECT_EQ(row.hauteur, 160 + 16 * static_cast<int>(i));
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
