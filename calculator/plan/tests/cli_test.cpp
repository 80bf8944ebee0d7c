/*
 * Runs the planner's command line program as a child process and checks its exit status, its
 * standard output and its standard error. Every test goes through runPlan and keeps nothing for
 * the next one, so they can run in any order. The worked examples are computed a second time in
 * the test process with the engine's Noyau, and the program must print the same figures. The
 * container, reverse mode and information file tests compare the JSON with figures worked out from
 * the request, and a table of refused command lines pairs each with the option and the reason to
 * be reported.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/temporary_folder.h"
#include "noyau.h"
#include "testing/child_process.h"

namespace {

using testsupport::ChildProcess;

// A JSON number as the float it was written from: the writer gives a float
// with the fewest digits that read back to it, so it comes back to the bit.
float floatOf(const nlohmann::json& number) {
    return static_cast<float>(number.get<double>());
}

// LC_ALL takes precedence over LANG and the other LC_ variables, so the locale of the machine
// running the tests does not decide the child's. The expected texts are UTF-8 literals compared
// byte for byte, accents included.
ChildProcess::Result runPlan(const std::vector<std::string>& args) {
    return ChildProcess::run(MORVADINE_PLAN_PROGRAM, args, {"LC_ALL=C.UTF-8"});
}

// One of the worked examples of the calculator, as the window's inputs and as
// the command line that asks for the same.
struct Example {
    const char* name;
    int taille;
    // Minutes. The rows write the same length in several ways: 120, 2:00:00, or 180000 frames at
    // 25 a second, which is 7200 seconds.
    int duree;
    const char* format;
    // False goes with "--divx 4" in the arguments; the rows that leave the option out rely on the
    // program taking DivX 3 by default.
    bool divX3;
    bool fixed;
    const char* qualite;
    float ratio;
    // Must ask for exactly what the fields above say. Nothing compares the two directly: a
    // mismatch shows up only as figures that differ between the program and the engine. Quality,
    // ratio and format are left out where the program's defaults (Optimale, 2.35, PAL) are what
    // the row needs.
    std::vector<std::string> args;
    const char* resolution;
    float indice;  // the rounded figure the calculator's examples give
};

// The figures can be checked by hand. PalOptimale: 645 x 1024 x 8 / 7200 gives 733 whole kbit/s,
// less 128 of audio leaves 605; 605 x 1024 bits over 448 x 192 x 25 pixels a second is 0.288095.
// DivX 4 multiplies the rate by 1.024, hence 0.295010 for the same picture. Fixed spreads the same
// 605 kbit/s over 512 x 224, which gives 0.216071.
const Example kExamples[] = {
    {"PalOptimale",
     645,
     120,
     "PAL",
     true,
     false,
     "Optimale",
     2.35f,
     {"--size", "645Mo", "--duration", "120", "--audio", "128k"},
     "448 x 192",
     0.288095f},
    {"PalOptimaleDivX4",
     645,
     120,
     "PAL",
     false,
     false,
     "Optimale",
     2.35f,
     {"--size", "645Mo", "--duration", "2:00:00", "--audio", "128k", "--divx", "4"},
     "448 x 192",
     0.295010f},
    {"NtscBonne",
     700,
     90,
     "NTSC 23.976",
     true,
     false,
     "Bonne",
     1.85f,
     {"--size", "700Mo", "--duration", "90", "--audio", "128k", "--format", "NTSC 23.976",
      "--quality", "Bonne", "--ratio", "1.85"},
     "544 x 288",
     0.254339f},
    {"Fixed",
     645,
     120,
     "PAL",
     true,
     true,
     "Optimale",
     2.35f,
     {"--size", "645Mo", "--frames", "180000", "--fps", "25", "--audio", "128k", "--fixed",
      "512x224"},
     "512 x 224",
     0.216071f},
};

// Runs each test once per row of kExamples. The expected figures come from the engine itself,
// called directly with the row's inputs, so that a difference points at the program's own path
// from arguments to output.
class WorkedExample : public ::testing::TestWithParam<Example> {
protected:
    // What the engine's calculer gives for the example.
    Noyau computed() {
        const Example& e = GetParam();
        // Collects whatever the constructor writes to std::cout, so that it stays out of the
        // test's output. The buffer is put back straight after construction: left in place,
        // std::cout would point into `lines` once this function has returned.
        std::ostringstream lines;
        std::streambuf* saved = std::cout.rdbuf(lines.rdbuf());
        Noyau noyau;
        std::cout.rdbuf(saved);
        noyau.setTaille(e.taille);
        noyau.setDuree(e.duree);
        // In kbit/s, the "128k" that every row passes to --audio. A row with another audio rate
        // would need a field of its own.
        noyau.setAudio1(128);
        noyau.setFormat(e.format);
        noyau.setDivX3(e.divX3);
        noyau.setResolutionFixee(e.fixed);
        // The size of the Fixed row's "--fixed 512x224". It is set for the other rows too, whose
        // expected resolutions (448 x 192, 544 x 288) show that calculer finds its own size there.
        noyau.setLargeur(512);
        noyau.setHauteur(224);
        noyau.setQualite(e.qualite);
        noyau.setRatio(e.ratio);
        // Comes after all the setters: the getters the tests read afterwards give the results of
        // this call.
        noyau.calculer();
        return noyau;
    }
};

// Checks the JSON against two references: the engine run on the same inputs, and the literals of
// the example. The literals catch a change in the engine that would move both computed sides
// together.
TEST_P(WorkedExample, JsonGivesCalculersFiguresToTheBit) {
    const Example& e = GetParam();
    std::vector<std::string> args = e.args;
    args.push_back("--json");
    const ChildProcess::Result result = runPlan(args);
    // Stops the test here on failure, with the program's message shown. Going on would hand the
    // parser text that may not be JSON, and it throws on that.
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const nlohmann::json plan = nlohmann::json::parse(result.out);
    const Noyau noyau = computed();

    EXPECT_EQ(plan["schema"].get<std::string>(), "morvadine-plan/1");
    EXPECT_EQ(plan["resolution"].get<std::string>(), e.resolution);
    EXPECT_EQ(plan["resolution"].get<std::string>(), noyau.getResolution());
    EXPECT_EQ(plan["width"].get<long long>(), noyau.getLargeur());
    EXPECT_EQ(plan["height"].get<long long>(), noyau.getHauteur());
    // Compares the bit patterns, which is stricter than EXPECT_FLOAT_EQ with its tolerance of four
    // units in the last place. The program must reach the engine's float exactly and print enough
    // digits to restore it.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(floatOf(plan["bitrate"])),
              std::bit_cast<std::uint32_t>(noyau.getBitrate()));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(floatOf(plan["index"])),
              std::bit_cast<std::uint32_t>(noyau.getIndice()));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(floatOf(plan["final_ratio"])),
              std::bit_cast<std::uint32_t>(noyau.getRatioFinal()));
    // Half a unit of the sixth decimal, the most that rounding to six decimals can move a figure:
    // 0.28809523 against 0.288095 differs by about 2.4e-7.
    EXPECT_NEAR(floatOf(plan["index"]), e.indice, 5e-7);
    // No example passes --container, so nothing is taken from the video rate for overhead. The
    // match with calculer depends on it, as the engine is given no container here.
    EXPECT_EQ(plan["container"].get<std::string>(), "none");
    EXPECT_EQ(plan["overhead"]["bytes"].get<long long>(), 0);
    EXPECT_TRUE(plan["problem"].is_null());
    EXPECT_EQ(plan["mode"].get<std::string>(), e.fixed ? "fixed" : "quality");
    // Holds for the fixed example as well as for the quality ones: neighbouring sizes are listed
    // in both modes.
    EXPECT_EQ(plan["neighbours"].empty(), false);
}

// Looks for the same figures in the text output, rounded as a reader sees them rather than to the
// bit.
TEST_P(WorkedExample, TextShowsTheFiguresAsTheWindowDoes) {
    const Example& e = GetParam();
    const ChildProcess::Result result = runPlan(e.args);
    ASSERT_EQ(result.status, 0) << result.err;
    const Noyau noyau = computed();
    // The cast drops the fraction, so the DivX 4 example's 605 x 1.024 = 619.52 is expected as
    // "619 kbit/s", not 620.
    const auto whole = static_cast<int>(noyau.getBitrate());
    char indice[32];
    std::snprintf(indice, sizeof indice, "%.3f", static_cast<double>(noyau.getIndice()));
    // The padding is part of the match: the label fills 20 characters before the colon, counted as
    // shown, so the two-byte é takes one place. Changing the layout of the text output breaks
    // these searches.
    EXPECT_NE(result.out.find("Résolution          : " + std::string(e.resolution)),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Indice              : " + std::string(indice)), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(std::to_string(whole) + " kbit/s"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(">"), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Calculer, WorkedExample, ::testing::ValuesIn(kExamples),
                         [](const ::testing::TestParamInfo<Example>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and each must be unique within the suite.
                             return std::string(info.param.name);
                         });

// Follows one request through the whole container computation. 120 minutes of PAL at 25 frames a
// second is 180000 frames, split evenly over two cd80 discs of 737280000 bytes, each with its own
// file.
TEST(Cli, AviTwoDiscPlanInJson) {
    const ChildProcess::Result result = runPlan({"--size", "2xcd80", "--duration", "120", "--audio",
                                                 "128k", "--container", "avi", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const nlohmann::json plan = nlohmann::json::parse(result.out);
    EXPECT_EQ(plan["files"].get<long long>(), 2);
    EXPECT_EQ(plan["size_bytes"].get<long long>(), 2LL * 737280000);
    EXPECT_EQ(plan["frames"].get<long long>(), 180000);
    EXPECT_EQ(plan["container"].get<std::string>(), "avi");
    EXPECT_EQ(plan["muxer"].get<std::string>(), "ffmpeg");
    // Each disc: its ISO 9660 room, then a file of 90000 frames, 150001 MP3
    // packets and the empty chunk of the late first frame, 24 bytes each.
    EXPECT_EQ(plan["file_system_bytes"].get<long long>(), 180 * 2048);
    // An MP3 packet holds 1152 samples, 24 ms at the default 48000 Hz, so a disc's 3600 seconds
    // take 150000 packets and the count has one more. Both files together have 480004 chunks,
    // which at 24 bytes each cost 11520096 bytes.
    EXPECT_EQ(plan["overhead"]["chunks"].get<long long>(), 2 * (90000 + 150001 + 1));
    EXPECT_EQ(plan["overhead"]["chunk_bytes"].get<long long>(), 24LL * 2 * (90000 + 150001 + 1));
    // The same sum as the AVI formula that the help prints: 5754 + 8, then 4212 plus the size of
    // its strf for each audio track. For the one MP3 track that is 4212 + 30 = 4242.
    EXPECT_EQ(plan["overhead"]["header_bytes"].get<long long>(), 2 * (5754 + 8 + 4242));
    const long long bytes = plan["overhead"]["bytes"].get<long long>();
    EXPECT_EQ(bytes, plan["overhead"]["chunk_bytes"].get<long long>() +
                         plan["overhead"]["header_bytes"].get<long long>() +
                         plan["overhead"]["padding_bytes"].get<long long>());
    // The file system's room comes off before the rate is worked out: the full discs would give
    // exactly 1600 kbit/s, and without 2 x 368640 bytes they give 1599.2, rounded down.
    EXPECT_EQ(plan["total_rate"].get<long long>(), 1599);
    // The chunks and headers cost about 12.5 kbit/s over the 7200 seconds and the audio takes 128,
    // which leaves a little over 1458.
    EXPECT_EQ(plan["video_rate"].get<long long>(), 1458);
    // A "k" here is 1024 bits: 128 x 1024 = 131072.
    EXPECT_EQ(plan["audio"].at(0)["bits_per_second"].get<long long>(), 131072);
    EXPECT_EQ(plan["audio"].at(0)["codec"].get<std::string>(), "mp3");
    // The room the plan leaves is what the discs hold beyond its files.
    EXPECT_EQ(plan["room_left_bytes"].get<long long>(),
              2 * plan["budget_bytes_per_file"].get<long long>() -
                  plan["planned_bytes"].get<long long>());
    // Room is left because the video rate is rounded down to a whole kbit/s. Each tenth of a
    // kbit/s dropped frees 92160 bytes over 7200 seconds.
    EXPECT_GT(plan["room_left_bytes"].get<long long>(), 0);
}

// With --rate in place of --size, the size becomes the result. The same request is run twice, once
// for the text and once for the JSON.
TEST(Cli, ReverseModeGivesTheSizeAndTheDiscs) {
    const ChildProcess::Result result =
        runPlan({"--rate", "600", "--duration", "90", "--audio", "128k", "--container", "mkv"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Taille du fichier   : "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("1 × cd80"), std::string::npos) << result.out;
    const ChildProcess::Result json = runPlan(
        {"--rate", "600", "--duration", "90", "--audio", "128k", "--container", "mkv", "--json"});
    const nlohmann::json plan = nlohmann::json::parse(json.out);
    EXPECT_TRUE(plan["reverse"].get<bool>());
    EXPECT_EQ(plan["video_rate"].get<long long>(), 600);
    // 600 + 128 kbit/s for 90 minutes, and the container's cost.
    EXPECT_EQ(plan["planned_bytes"].get<long long>(),
              (600LL + 128) * 1024 * 5400 / 8 + plan["overhead"]["bytes"].get<long long>());
    EXPECT_EQ(plan["discs_needed"]["cd74"].get<long long>(), 1);
}

// The frame counts are chosen to give whole minutes: 172500 frames at 25 a second is 6900 seconds
// or 115 minutes, and 215784 at 29.97 is exactly 7200 seconds. The two files also differ in line
// endings and in the order of their lines, and both must be read.
TEST(Cli, InformationFileGivesTheEnginesDurationAndFormat) {
    base::TemporaryFolder folder("plan");
    const std::string pal = (folder / "pal.txt").string();
    const std::string ntsc = (folder / "ntsc.txt").string();
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the program opens it.
    std::ofstream(pal) << "Frames: 172500\r\nTV system: PAL\r\n";
    std::ofstream(ntsc) << "TV system: NTSC\nFrames: 215784\n";

    const ChildProcess::Result byInfo =
        runPlan({"--size", "700Mo", "--info", pal, "--audio", "128k", "--json"});
    ASSERT_EQ(byInfo.status, 0) << byInfo.err;
    const ChildProcess::Result byMinutes =
        runPlan({"--size", "700Mo", "--duration", "115", "--audio", "128k", "--json"});
    // The whole output must be identical, so a plan made from an information file carries no trace
    // of where its duration and format came from.
    EXPECT_EQ(byInfo.out, byMinutes.out);

    const ChildProcess::Result fromNtsc = runPlan({"--size", "700Mo", "--info", ntsc, "--json"});
    ASSERT_EQ(fromNtsc.status, 0) << fromNtsc.err;
    const nlohmann::json plan = nlohmann::json::parse(fromNtsc.out);
    EXPECT_EQ(plan["format"].get<std::string>(), "NTSC 29.97");
    EXPECT_EQ(plan["duration_seconds"].get<long long>(), 120 * 60);
    // An explicit --format wins over the file's TV system, which by itself gave NTSC 29.97 just
    // above.
    const ChildProcess::Result chosen =
        runPlan({"--size", "700Mo", "--info", ntsc, "--format", "NTSC 23.976", "--json"});
    EXPECT_EQ(nlohmann::json::parse(chosen.out)["format"].get<std::string>(), "NTSC 23.976");
}

// Searches the help for fragments of text, wherever they stand. An option, size preset, unit or
// container formula that is added or reworded needs its entry here; on failure the missing
// fragment is printed.
TEST(Cli, HelpListsEveryOptionAndEachContainersFormula) {
    const ChildProcess::Result result = runPlan({"--help"});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* text : {"--size",
                             "--duration",
                             "--frames",
                             "--fps",
                             "--info",
                             "--format",
                             "--divx",
                             "--audio",
                             "--audio-file",
                             "--audio-codec",
                             "--audio-sample-rate",
                             "--subtitles",
                             "--extra",
                             "--container",
                             "--muxer",
                             "--interleave",
                             "--keyint",
                             "--margin",
                             "--rate",
                             "--source-width",
                             "--quality",
                             "--ratio",
                             "--fixed",
                             "--json",
                             "--help",
                             "cd74",
                             "cd80",
                             "cd90",
                             "dvd5",
                             "dvd9",
                             "MiB",
                             "Mo",
                             "Go",
                             "Ko",
                             "ko",
                             "Utilisation :",
                             "Options :",
                             "AVI, ffmpeg",
                             "AVI, virtualdub",
                             "MKV, mkvmerge",
                             "MKV, ffmpeg",
                             "MP4, ffmpeg",
                             "OpenDML",
                             "ISO 9660 + Joliet",
                             "genisoimage -J -udf",
                             "en-têtes = 5754 + 8 + somme des pistes (4212 + strf"}) {
        EXPECT_NE(result.out.find(text), std::string::npos) << text;
    }
    // The help is in French, with "Utilisation :" and "Options :" as its headings, so these
    // English words must not show up in it.
    EXPECT_EQ(result.out.find("REQUIRED"), std::string::npos);
    EXPECT_EQ(result.out.find("Usage"), std::string::npos);
}

// Every description starts in the same column, counted in characters shown:
// the placeholders DURÉE, FRÉQUENCE, DÉBIT and QUALITÉ hold accented letters
// of two bytes.
TEST(Cli, HelpColumnsLineUpByCharactersNotBytes) {
    const ChildProcess::Result result = runPlan({"--help"});
    std::istringstream lines(result.out);
    std::string line;
    int options = 0;
    while (std::getline(lines, line)) {
        // rfind with position 0 can only match at the start of the line, so this keeps the lines
        // that are indented by two spaces and begin with a dash.
        if (line.rfind("  -", 0) != 0) {
            continue;
        }
        // The search starts after the indent, which is itself two spaces. Single spaces between an
        // option's name and its placeholder do not end the name; the first double space does.
        const size_t gap = line.find("  ", 2);
        if (gap == std::string::npos) {
            continue;  // a name too long: its description goes below
        }
        const size_t start = line.find_first_not_of(' ', gap);
        size_t column = 0;
        for (size_t i = 0; i < start; ++i) {
            // In UTF-8 every byte after the first of a character has the form 10xxxxxx, which the
            // mask 0xC0 turns into 0x80. Leaving those out counts characters: DURÉE is six bytes
            // but five columns.
            column += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 ? 1 : 0;
        }
        EXPECT_EQ(column, 30U) << line;
        ++options;
    }
    // Without this floor the test would pass with nothing compared if the help's layout changed
    // and no line matched the filters above.
    EXPECT_GT(options, 15);
}

// The diagnostic of an information file that cannot be opened, once, and
// nothing else on standard error.
TEST(Cli, MissingInformationFileIsOneDiagnostic) {
    // Standard error is compared whole, so a second message or a stray line fails the test. The
    // MissingInfoFile row further down runs the same command line but only searches for parts of
    // the message.
    const ChildProcess::Result result =
        runPlan({"--size", "700MB", "--info", "/nonexistent/info.txt"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "morvadine-plan : --info : le fichier « /nonexistent/info.txt » ne peut pas être "
              "ouvert : fichier ou dossier introuvable\n");
}

// About 4.7 GB over one hour is some 10000 kbit/s. At PalOptimale's index of 0.288 that pays for
// about 1.45 million pixels a frame, while a picture 720 wide at 2.35 holds about 220000. The plan
// still succeeds with status 0; the warning goes to standard error and is repeated in the text on
// standard output.
TEST(Cli, APictureWiderThanTheSourceIsWarnedOnStandardError) {
    const ChildProcess::Result result = runPlan({"--size", "dvd5", "--duration", "60"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.err.find("morvadine-plan : attention : l'image prévue"), std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("Attention : "), std::string::npos);
}

// A command line the planner refuses: status 2, and on standard error the
// option and the reason.
struct Refusal {
    const char* name;
    std::vector<std::string> args;
    // The option named as the one to change, or "ligne de commande" when the fault belongs to no
    // known option, as with a stray argument.
    const char* option;
    // A fragment of the message, enough to tell this refusal from another about the same option.
    const char* reason;
};

class BadCommandLine : public ::testing::TestWithParam<Refusal> {};

// The option is matched together with the program's name and the separators around it, so it must
// be the one reported and not merely mentioned. The reason is looked for anywhere in standard
// error.
TEST_P(BadCommandLine, ExitsWithStatus2NamingTheOptionAndTheReason) {
    const Refusal& r = GetParam();
    const ChildProcess::Result result = runPlan(r.args);
    EXPECT_EQ(result.status, 2) << result.out << result.err;
    EXPECT_NE(result.err.find(std::string("morvadine-plan : ") + r.option + " : "),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(r.reason), std::string::npos) << result.err;
}

// Give a new row a single fault and keep the rest of its command line valid, since the test
// expects one option and one reason. Where two options exclude each other, the row states which
// one is blamed: --duration against --frames, --rate against --size, --fixed against --quality.
// Some faults show only once the plan is computed: an 800MB margin exceeds the 737280000 bytes of
// a cd80, and 128 kbit/s of audio exceeds the 75 that 100Mo gives over 180 minutes.
INSTANTIATE_TEST_SUITE_P(
    Refusals, BadCommandLine,
    ::testing::Values(
        Refusal{"UnknownUnit",
                {"--size", "700mb", "--duration", "90"},
                "--size",
                "unité inconnue « mb »"},
        Refusal{"NegativeSize", {"--size", "-700MB", "--duration", "90"}, "--size", "négative"},
        Refusal{"ZeroSize", {"--size", "0Mo", "--duration", "90"}, "--size", "nulle"},
        Refusal{
            "ZeroDuration", {"--size", "700MB", "--duration", "0:00:00"}, "--duration", "nulle"},
        Refusal{"NoDuration", {"--size", "700MB"}, "--duration", "la durée manque"},
        Refusal{"TwoDurations",
                {"--size", "700MB", "--duration", "90", "--frames", "10"},
                "--duration",
                "s'excluent"},
        Refusal{
            "ZeroFps", {"--size", "700MB", "--frames", "172500", "--fps", "0"}, "--fps", "nulle"},
        Refusal{"UnknownQuality",
                {"--size", "700MB", "--duration", "90", "--quality", "Haute"},
                "--quality",
                "« Haute »"},
        Refusal{"UnknownFormat",
                {"--size", "700MB", "--duration", "90", "--format", "NTSC"},
                "--format",
                "« NTSC »"},
        Refusal{"UnknownCodec",
                {"--size", "700MB", "--duration", "90", "--divx", "5"},
                "--divx",
                "ni 3 ni 4"},
        Refusal{"UnknownContainer",
                {"--size", "700MB", "--duration", "90", "--container", "ogm"},
                "--container",
                "« ogm »"},
        Refusal{
            "MuxerOfAnotherContainer",
            {"--size", "700MB", "--duration", "90", "--container", "avi", "--muxer", "mkvmerge"},
            "--muxer",
            "mkvmerge n'écrit pas de fichier avi"},
        Refusal{"InterleaveForFfmpeg",
                {"--size", "700MB", "--duration", "90", "--container", "avi", "--interleave", "2"},
                "--interleave",
                "virtualdub"},
        Refusal{"TooManyCodecs",
                {"--size", "700MB", "--duration", "90", "--audio", "128k", "--audio-codec", "ac3",
                 "--audio-codec", "aac"},
                "--audio-codec",
                "2 valeurs pour 1 pistes"},
        Refusal{"PcmInMp4",
                {"--size", "700MB", "--duration", "90", "--audio", "1536k", "--audio-codec", "pcm",
                 "--container", "mp4"},
                "--audio-codec",
                "pcm"},
        Refusal{"SampleRateOutOfRange",
                {"--size", "700MB", "--duration", "90", "--audio", "128k", "--audio-sample-rate",
                 "1000"},
                "--audio-sample-rate",
                "fréquence d'échantillonnage"},
        Refusal{"WholeMargin",
                {"--size", "cd80", "--duration", "90", "--margin", "100%"},
                "--margin",
                "sous 100 %"},
        Refusal{"MarginLeavesNothing",
                {"--size", "cd80", "--duration", "90", "--margin", "800MB"},
                "--margin",
                "il ne reste rien au film"},
        Refusal{"RateAndSize",
                {"--size", "cd80", "--rate", "800", "--duration", "90"},
                "--rate",
                "s'excluent"},
        Refusal{"SubtitlesNeitherFileNorSize",
                {"--size", "cd80", "--duration", "90", "--subtitles", "/nonexistent/film.srt"},
                "--subtitles",
                "n'est ni un fichier (fichier ou dossier introuvable) ni une taille"},
        Refusal{"TinySizeWithoutAudio",
                {"--size", "1B", "--duration", "90"},
                "--size",
                "la taille visée (1 octet) est trop petite"},
        Refusal{"LowercaseFrenchUnit",
                {"--size", "700mo", "--duration", "90"},
                "--size",
                "vouliez-vous « Mo »"},
        Refusal{"TwoDecimalSeparators",
                {"--size", "1,5.2Go", "--duration", "90"},
                "--size",
                "un seul séparateur décimal"},
        Refusal{"SizeWithoutValue", {"--duration", "90", "--size"}, "--size", "la valeur manque"},
        Refusal{"SizeTwice",
                {"--size", "cd80", "--size", "cd74", "--duration", "90"},
                "--size",
                "donnée 2 fois"},
        Refusal{"StrayArgument",
                {"--size", "cd80", "--duration", "90", "128k"},
                "ligne de commande",
                "argument inattendu « 128k »"},
        Refusal{"AudioWithoutUnit",
                {"--size", "700MB", "--duration", "90", "--audio", "128"},
                "--audio",
                "n'a pas d'unité"},
        Refusal{"FixedWithQuality",
                {"--size", "700MB", "--duration", "90", "--fixed", "512x224", "--quality", "Bonne"},
                "--fixed",
                "exclut --quality"},
        Refusal{"MissingInfoFile",
                {"--size", "700MB", "--info", "/nonexistent/info.txt"},
                "--info",
                "fichier ou dossier introuvable"},
        Refusal{"UnknownOption",
                {"--size", "700MB", "--duration", "90", "--speed", "2"},
                "ligne de commande",
                "option inconnue « --speed »"},
        Refusal{"NoSize", {"--duration", "90"}, "--size", "la taille visée manque"},
        Refusal{"AudioAboveTheTotalRate",
                {"--size", "100Mo", "--duration", "180", "--audio", "128k"},
                "--audio",
                "la résolution est 0 x 0"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// The same request as the AudioAboveTheTotalRate row, looked at from standard output. 100 x 1024 x
// 8 / 10800 gives 75 whole kbit/s, less 128 of audio is -53. Status 2 reports the failure to a
// script, while the plan is still printed in both forms so that the user sees the figures behind
// it.
TEST(Cli, APlanThatDoesNotFitIsStillShownWithItsReason) {
    const ChildProcess::Result text =
        runPlan({"--size", "100Mo", "--duration", "180", "--audio", "128k"});
    EXPECT_EQ(text.status, 2);
    EXPECT_NE(text.out.find("Résolution          : 0 x 0"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Impossible : le débit vidéo est de -53 kbit/s"), std::string::npos)
        << text.out;
    const ChildProcess::Result json =
        runPlan({"--size", "100Mo", "--duration", "180", "--audio", "128k", "--json"});
    EXPECT_EQ(json.status, 2);
    const nlohmann::json plan = nlohmann::json::parse(json.out);
    EXPECT_EQ(plan["resolution"].get<std::string>(), "0 x 0");
    EXPECT_EQ(plan["video_rate"].get<long long>(), -53);
    // The picture is 0 x 0, and both the index and the ratio divide by its dimensions. The JSON
    // gives null for them, so a reader must test for it before taking a number.
    EXPECT_TRUE(plan["index"].is_null());
    EXPECT_TRUE(plan["final_ratio"].is_null());
    // The reason must quote the audio rate, the figure that outweighs the total here.
    EXPECT_NE(plan["problem"].get<std::string>().find("128 kbit/s"), std::string::npos);
}

}  // namespace
