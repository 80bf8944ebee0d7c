/*
 * Checks how chargerInfo turns a small text file of "key: value" lines into a format name and a
 * length in minutes, and what remains after a failure. The fixture gives the Noyau known starting
 * values, so a test can tell a value that was overwritten from one left alone. A table of file
 * contents covers parsing and arithmetic, while separate tests cover a missing file, a FIFO and a
 * huge sparse file. The last test calls the underlying reader directly, with a callback collecting
 * its diagnostics.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "info_file.h"
#include "noyau.h"
#include "test_support.h"

namespace {

using engine_test::StreamCapture;
using engine_test::WorkingDirectory;
using engine_test::writeFile;

// Differs from every duration expected in the table, so finding it after a failure shows that the
// old value was kept.
const int kDureeAvant = 77;

class ChargerInfoTest : public ::testing::Test {
protected:
    // Both fields start non-empty: a format of "" after a call was therefore put there by that
    // call, not left over from construction.
    ChargerInfoTest() {
        noyau_.setDuree(kDureeAvant);
        noyau_.setFormat("NTSC 29.97");
    }

    // Declaration order matters: the working directory changes first and the capture starts next,
    // so the lines Noyau's constructor prints land in out_ and count in the line totals below.
    WorkingDirectory dir_;
    StreamCapture out_{std::cout};
    Noyau noyau_;
};

struct InfoCase {
    const char* name;
    const char* content;
    const char* format;
    std::optional<int> duree;  // empty: chargerInfo raises and Duree keeps its value
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const InfoCase& c, std::ostream* os) {
    *os << c.name;
}

// The parameter is added here rather than in the fixture, so the plain TEST_F tests can share
// ChargerInfoTest without one.
class ChargerInfoCase : public ChargerInfoTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(ChargerInfoCase, StoresFormatAndDuration) {
    const InfoCase& c = GetParam();
    writeFile(dir_.path() / "film.txt", c.content);
    const std::string path = (dir_.path() / "film.txt").string();
    if (c.duree) {
        noyau_.chargerInfo(path);
        EXPECT_EQ(noyau_.getDuree(), *c.duree);
    } else {
        EXPECT_THROW(noyau_.chargerInfo(path), NoyauError);
        EXPECT_EQ(noyau_.getDuree(), kDureeAvant);
    }
    // Checked on both branches, because the format is stored even when the duration then fails:
    // "FramesMissing" raises and still leaves "PAL".
    EXPECT_EQ(noyau_.getFormat(), c.format);
}

// Minutes are frames / (rate * 60), rounded to nearest. PAL at 25 frames per second gives 1500 per
// minute: 172500 is 115, 15750 is 10.5 and becomes 11, 15749 stays at 10. NTSC at 29.97 gives
// 1798.2 per minute: 215784 is 120. A count of 1e13 fits a float, but its 6.7e9 minutes exceed a
// 32-bit int, so it raises.
INSTANTIATE_TEST_SUITE_P(
    Files, ChargerInfoCase,
    ::testing::Values(
        InfoCase{"Pal", "TV system: PAL\nFrames: 172500\n", "PAL", 115},
        InfoCase{"NtscCrLf", "TV system: NTSC\r\nFrames: 215784\r\n", "NTSC", 120},
        InfoCase{"HalfGoesUpCrOnly", "TV system: PAL\rFrames: 15750\r", "PAL", 11},
        InfoCase{"JustBelowHalf", "TV system: PAL\nFrames: 15749", "PAL", 10},
        InfoCase{"FramesFirst", "Frames: 172500\nTV system: PAL\n", "PAL", 115},
        InfoCase{"OtherLinesIgnored",
                 "Stream: 1\nResolution: 720x576\nTV system: PAL\nAspect: 16:9\nFrames: 90000\n",
                 "PAL", 60},
        InfoCase{"BlanksAroundValues", "TV system: PAL \t \nFrames:   172500  \n", "PAL", 115},
        InfoCase{"FirstMatchCounts", "TV system: PAL\nTV system: NTSC\nFrames: 1500\nFrames: 3000",
                 "PAL", 1},
        InfoCase{"DecimalAndExponent", "TV system: PAL\nFrames: 1.5e4\n", "PAL", 10},
        InfoCase{"PlusSign", "TV system: NTSC\nFrames: +1800\n", "NTSC", 1},
        InfoCase{"NegativeCount", "TV system: PAL\nFrames: -3000\n", "PAL", -2},
        InfoCase{"NoSpaceAfterColon", "TV system:PAL\nFrames: 172500\n", "", std::nullopt},
        InfoCase{"LowerCaseKey", "tv system: PAL\nFrames: 172500\n", "", std::nullopt},
        InfoCase{"KeyNotAtLineStart", " TV system: PAL\nFrames: 172500\n", "", std::nullopt},
        InfoCase{"UnknownSystemKeptUnmapped", "TV system: SECAM\nFrames: 172500\n", "SECAM",
                 std::nullopt},
        InfoCase{"FramesMissing", "TV system: PAL\n", "PAL", std::nullopt},
        InfoCase{"FramesEmpty", "TV system: PAL\nFrames: \n", "PAL", std::nullopt},
        InfoCase{"FramesNotANumber", "TV system: PAL\nFrames: 17 2500\n", "PAL", std::nullopt},
        InfoCase{"FramesNaN", "TV system: PAL\nFrames: NaN\n", "PAL", std::nullopt},
        InfoCase{"FramesInfinity", "TV system: PAL\nFrames: Infinity\n", "PAL", std::nullopt},
        InfoCase{"FramesHex", "TV system: PAL\nFrames: 0x10\n", "PAL", std::nullopt},
        InfoCase{"FramesBeyondFloat", "TV system: PAL\nFrames: 1e50\n", "PAL", std::nullopt},
        InfoCase{"MinutesBeyondIntegers", "TV system: PAL\nFrames: 1e13\n", "PAL", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChargerInfoTest, MissingFileEmptiesFormatAndRaises) {
    const std::string path = (dir_.path() / "absent.txt").string();
    EXPECT_THROW(noyau_.chargerInfo(path), NoyauError);
    EXPECT_EQ(noyau_.getFormat(), "");
    EXPECT_EQ(noyau_.getDuree(), kDureeAvant);
    // One diagnostic per lookup, each naming the file.
    const auto lines = out_.lines();
    // Stops the test on a wrong count, since the indexing below would otherwise run past the end
    // of the vector.
    ASSERT_EQ(lines.size(), 9u);  // seven from the constructor, two from the lookups
    EXPECT_NE(lines[7].find(path), std::string::npos) << lines[7];
    EXPECT_NE(lines[8].find(path), std::string::npos) << lines[8];
}

TEST_F(ChargerInfoTest, ErrorNamesTheFrameCount) {
    writeFile(dir_.path() / "film.txt", "TV system: PAL\nFrames: douze\n");
    // Uses try/catch instead of EXPECT_THROW because the message itself is examined; the quotes in
    // the searched text require the bad value to appear quoted.
    try {
        noyau_.chargerInfo((dir_.path() / "film.txt").string());
        FAIL() << "no error raised";
    } catch (const NoyauError& error) {
        EXPECT_NE(std::string(error.what()).find("\"douze\""), std::string::npos) << error.what();
    }
}

TEST_F(ChargerInfoTest, FifoIsUnreadableAndNeverWaitedOn) {
    const std::string path = (dir_.path() / "tube.txt").string();
    // Nothing opens the other end, so a blocking open for reading would hang the test here instead
    // of failing it.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_THROW(noyau_.chargerInfo(path), NoyauError);
    EXPECT_EQ(noyau_.getDuree(), kDureeAvant);
    const auto lines = out_.lines();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_NE(lines[7].find("impossible de lire le fichier info \"" + path + "\""),
              std::string::npos)
        << lines[7];
    EXPECT_NE(lines[7].find("fichier ordinaire"), std::string::npos) << lines[7];
}

// A 2 GB file that is one hole after its first bytes: reading stops at the
// matching lines, and a file without them is unreadable at the line bound
// instead of being read to its end.
TEST_F(ChargerInfoTest, HugeSparseFileIsReadOnlyAsFarAsNeeded) {
    // The operand is widened before the shift, as 2 << 30 overflows a 32-bit int.
    const off_t size = off_t{2} << 30;
    const auto sparse = [&](const std::string& name, const std::string& head) {
        const std::string path = (dir_.path() / name).string();
        writeFile(path, head);
        // ASSERT_EQ cannot be used in this lambda: it expands to a plain return, and the lambda
        // returns a string.
        EXPECT_EQ(truncate(path.c_str(), size), 0) << std::strerror(errno);
        return path;
    };

    noyau_.chargerInfo(sparse("film.txt", "TV system: PAL\nFrames: 172500\n"));
    EXPECT_EQ(noyau_.getFormat(), "PAL");
    EXPECT_EQ(noyau_.getDuree(), 115);

    // The hole reads as NUL bytes, which end no line, so after "Stream: 1" a single line grows
    // until it passes the reader's limit.
    const std::string hole = sparse("trou.txt", "Stream: 1\n");
    EXPECT_THROW(noyau_.chargerInfo(hole), NoyauError);
    // The earlier successful load left "PAL", so this also shows that a failed load clears it.
    EXPECT_EQ(noyau_.getFormat(), "");
    const auto lines = out_.lines();
    // Seven constructor lines plus two from the failed load: the successful load of film.txt
    // printed nothing.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_NE(lines[7].find("une ligne dépasse"), std::string::npos) << lines[7];
}

// The reader without a Noyau, as the planner uses it: what chargerInfo reads,
// and its diagnostics handed to the caller instead of standard output.
TEST(InfoFileRead, GivesTheValuesAndHandsOverTheDiagnostics) {
    const WorkingDirectory dir;
    // Captured only so that the final check can prove the reader printed nothing itself.
    const StreamCapture out{std::cout};
    std::vector<std::string> reports;
    const auto report = [&reports](const std::string& line) { reports.push_back(line); };

    writeFile(dir.path() / "film.txt", "Stream: 1\r\nTV system: NTSC\r\nFrames: 207000\r\n");
    const auto values = engine::infoFile::read((dir.path() / "film.txt").string(), report);
    // 207000 / 1798.2 is about 115.1, rounded to 115.
    EXPECT_EQ(values.tvSystem, "NTSC");
    EXPECT_EQ(values.minutes, 115);
    EXPECT_TRUE(reports.empty());

    const std::string absent = (dir.path() / "absent.txt").string();
    EXPECT_THROW(engine::infoFile::read(absent, report), NoyauError);
    ASSERT_EQ(reports.size(), 2u);
    for (const std::string& line : reports) {
        // Position 0 means the line begins with this text; the system's reason that follows is
        // left unchecked.
        EXPECT_EQ(line.find("le fichier info \"" + absent + "\" ne peut pas être ouvert : "), 0u)
            << line;
    }
    EXPECT_TRUE(out.lines().empty());
}

}  // namespace
