/*
 * Checks the script that enregistrerAVS writes from the engine's fields, and what happens to
 * whatever already stands at the target path. A test sets fields on the fixture's engine, saves,
 * then compares the file byte for byte or looks for a diagnostic on standard error. The
 * parameterised cases cover the content: plugins, source, crop, resize and the optional lines. The
 * remaining tests cover the target: a path used as given, an existing script, a failed write,
 * special files and symbolic links.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <cstring>
#include <functional>

#include "noyau.h"
#include "test_support.h"

namespace {

using engine_test::FileSizeLimit;
using engine_test::readFile;
using engine_test::StreamCapture;
using engine_test::WorkingDirectory;
using engine_test::writeFile;

// The order of the members matters: the engine comes last, so its constructor looks for settings
// in the empty private folder and its messages about the absent file go into the capture.
class EnregistrerAVSTest : public ::testing::Test {
protected:
    WorkingDirectory dir_;
    StreamCapture out_{std::cout};
    StreamCapture err_{std::cerr};
    Noyau noyau_;
};

// The setup is a std::function so that the table can hold both plain functions and lambdas. It
// runs on a fresh engine, and the script is the whole file expected.
struct ScriptCase {
    const char* name;
    std::function<void(Noyau&)> setup;
    const char* script;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.name;
}

class EnregistrerAVSCase : public EnregistrerAVSTest,
                           public ::testing::WithParamInterface<ScriptCase> {};

// The comparison is exact, so an extra line or a changed order fails it.
TEST_P(EnregistrerAVSCase, WritesTheLines) {
    GetParam().setup(noyau_);
    noyau_.enregistrerAVS("film.avs");
    EXPECT_EQ(readFile("film.avs"), GetParam().script);
    EXPECT_EQ(err_.text(), "");
}

void plain(Noyau& noyau) {
    noyau.setMPEG2DEC("/p/MPEG2DEC.dll");
    noyau.memoriserD2V("/films/film.d2v");
    noyau.setLargeur(448);
    noyau.setHauteur(192);
}

// Adds a border of 8 on the left and right and of 72 at the top and bottom. The width becomes 720
// - 8 - 8 = 704; the height is 576 - 144 = 432 in PAL and 480 - 144 = 336 in NTSC.
void crops(Noyau& noyau, const char* format) {
    plain(noyau);
    noyau.setFormat(format);
    noyau.setCropGauche(8);
    noyau.setCropHaut(72);
    noyau.setCropDroite(8);
    noyau.setCropBas(72);
}

// An engine whose format was never set crops from 720 by 576, as the first cases show. Both "NTSC
// 29.97" and the bare "NTSC" give the height 336, so the frame rate in the name does not matter.
INSTANTIATE_TEST_SUITE_P(
    Scripts, EnregistrerAVSCase,
    ::testing::Values(
        ScriptCase{"Plain", plain,
                   "LoadPlugin(\"/p/MPEG2DEC.dll\")\nmpeg2source(\"/films/film.d2v\")\n"
                   "Crop(0,0,720,576)\nBicubicResize(448,192)\n"},
        ScriptCase{"NeverComputedNoD2V", [](Noyau&) {},
                   "LoadPlugin(\"\")\nmpeg2source(\"\")\nCrop(0,0,720,576)\nBicubicResize(0,0)\n"},
        ScriptCase{"CropPal", [](Noyau& n) { crops(n, "PAL"); },
                   "LoadPlugin(\"/p/MPEG2DEC.dll\")\nmpeg2source(\"/films/film.d2v\")\n"
                   "Crop(8,72,704,432)\nBicubicResize(448,192)\n"},
        ScriptCase{"CropNtsc2997", [](Noyau& n) { crops(n, "NTSC 29.97"); },
                   "LoadPlugin(\"/p/MPEG2DEC.dll\")\nmpeg2source(\"/films/film.d2v\")\n"
                   "Crop(8,72,704,336)\nBicubicResize(448,192)\n"},
        ScriptCase{"CropNtscFromInfoFile", [](Noyau& n) { crops(n, "NTSC"); },
                   "LoadPlugin(\"/p/MPEG2DEC.dll\")\nmpeg2source(\"/films/film.d2v\")\n"
                   "Crop(8,72,704,336)\nBicubicResize(448,192)\n"},
        ScriptCase{"CropEmptyFormat", [](Noyau& n) { crops(n, ""); },
                   "LoadPlugin(\"/p/MPEG2DEC.dll\")\nmpeg2source(\"/films/film.d2v\")\n"
                   "Crop(8,72,704,336)\nBicubicResize(448,192)\n"},
        ScriptCase{
            "NegativeCropWidth",
            [](Noyau& n) {
                // The borders exceed the frame: 720 - 400 - 400 = -80. The engine writes the
                // negative width as it is and reports nothing.
                n.setCropGauche(400);
                n.setCropDroite(400);
            },
            "LoadPlugin(\"\")\nmpeg2source(\"\")\nCrop(400,0,-80,576)\nBicubicResize(0,0)\n"},
        ScriptCase{"VobSubAndDeinterlace",
                   [](Noyau& n) {
                       // The optional lines have fixed places: the second plugin is loaded right
                       // after the first, the deinterlacing comes before the crop, and the
                       // subtitles come last, after the resize.
                       plain(n);
                       n.setVobSub(true);
                       n.setVobSubPath("/p/VobSub.dll");
                       n.setVobSubFile("/films/film.idx");
                       n.setDesentrelacer(true);
                   },
                   "LoadPlugin(\"/p/MPEG2DEC.dll\")\nLoadPlugin(\"/p/VobSub.dll\")\n"
                   "mpeg2source(\"/films/film.d2v\")\nSmartDeinterlace(2,15,true,true,true)\n"
                   "Crop(0,0,720,576)\nBicubicResize(448,192)\nVobSub(\"/films/film.idx\")\n"},
        ScriptCase{"PathsUnchanged",
                   [](Noyau& n) {
                       n.setMPEG2DEC("/mes outils/décodeur \"2\"\\MPEG2DEC.dll");
                       n.memoriserD2V("/vidéos/été 2001.d2v");
                   },
                   "LoadPlugin(\"/mes outils/décodeur \"2\"\\MPEG2DEC.dll\")\n"
                   "mpeg2source(\"/vidéos/été 2001.d2v\")\nCrop(0,0,720,576)\n"
                   "BicubicResize(0,0)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no setup beyond the duration, the computed size 448 by 192 must replace the 0 by 0 that an
// engine writes before any computation.
TEST_F(EnregistrerAVSTest, UsesTheLatestComputation) {
    noyau_.setDuree(120);
    noyau_.calculer();
    noyau_.enregistrerAVS("film.avs");
    EXPECT_NE(readFile("film.avs").find("\nBicubicResize(448,192)\n"), std::string::npos);
}

// The name has no extension and none is added; the count of one entry also shows that no temporary
// file is left beside it.
TEST_F(EnregistrerAVSTest, PathIsUsedAsGiven) {
    std::filesystem::create_directory("été 2001");
    noyau_.enregistrerAVS("été 2001/mon film");
    EXPECT_TRUE(std::filesystem::exists("été 2001/mon film"));
    EXPECT_FALSE(std::filesystem::exists("été 2001/mon film.avs"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("été 2001"),
                            std::filesystem::directory_iterator()),
              1);
}

// The old text is longer than the new script, so a write over it without truncation would leave a
// tail that the exact comparison catches.
TEST_F(EnregistrerAVSTest, ReplacesAnExistingScript) {
    writeFile("film.avs",
              "ancien contenu bien plus long que le nouveau script, ligne après ligne\n"
              "encore une ligne\net encore une autre ligne\n");
    noyau_.enregistrerAVS("film.avs");
    EXPECT_EQ(readFile("film.avs"),
              "LoadPlugin(\"\")\nmpeg2source(\"\")\nCrop(0,0,720,576)\nBicubicResize(0,0)\n");
}

// The engine does not create the missing folder; the diagnostic names both the path and the
// system's reason.
TEST_F(EnregistrerAVSTest, MissingFolderIsADiagnosticAndNoFile) {
    noyau_.enregistrerAVS("absent/film.avs");
    EXPECT_FALSE(std::filesystem::exists("absent"));
    EXPECT_NE(err_.text().find("absent/film.avs"), std::string::npos) << err_.text();
    EXPECT_NE(err_.text().find("No such file or directory"), std::string::npos) << err_.text();
}

TEST_F(EnregistrerAVSTest, FailedWriteLeavesThePreviousScriptWhole) {
    const std::string before = "ancien\n";
    writeFile("film.avs", before);
    {
        // The first line of the script, LoadPlugin("") with its newline, takes 15 bytes, so the
        // second one passes the limit of 16 and the save fails partway.
        FileSizeLimit limit(16);
        noyau_.enregistrerAVS("film.avs");
    }

    EXPECT_EQ(readFile("film.avs"), before);
    EXPECT_NE(err_.text().find("File too large"), std::string::npos) << err_.text();
}

// Each kind of file that a rename would swap for a regular one. The test's
// folder holds the target; a symbolic link to it is refused the same way.
enum class Kind { Fifo, CharacterDevice, Socket, Folder };

// ASSERT and GTEST_SKIP return from this function only, which is why it returns void and why the
// caller must test for a skip or a failure before going on.
void makeTarget(Kind kind, const std::string& path) {
    switch (kind) {
        case Kind::Fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
            break;
        case Kind::CharacterDevice:
            if (geteuid() != 0) {
                GTEST_SKIP() << "only the superuser may make a device node";
            }
            // The numbers of /dev/null: harmless if the refusal ever failed.
            ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0)
                << std::strerror(errno);
            break;
        case Kind::Socket: {
            // Binding the socket creates its entry in the folder, and the entry stays after the
            // descriptor is closed, so the target is still there for the test.
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(fd, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The structure starts zeroed and at most its size less one is copied, so the path
            // stays terminated. The relative name also keeps it well within the short limit of
            // sun_path.
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
                << std::strerror(errno);
            close(fd);
            break;
        }
        case Kind::Folder:
            std::filesystem::create_directory(path);
            break;
    }
}

class EnregistrerAVSSpecialTarget : public EnregistrerAVSTest,
                                    public ::testing::WithParamInterface<Kind> {};

TEST_P(EnregistrerAVSSpecialTarget, IsRefusedAndLeftUntouched) {
    makeTarget(GetParam(), "cible");
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    std::filesystem::create_symlink("cible", "lien");
    // lstat describes the entry itself without following links. The inode and mode taken here are
    // the reference: a rename over the target would put another inode under the same name.
    struct stat before {};
    ASSERT_EQ(lstat("cible", &before), 0);

    // The target is tried by its own name and through the link. After each attempt the link must
    // still be a link, since a rename onto it would replace the link itself.
    for (const char* path : {"cible", "lien"}) {
        noyau_.enregistrerAVS(path);
        struct stat after {};
        ASSERT_EQ(lstat("cible", &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << path;
        EXPECT_EQ(after.st_mode, before.st_mode) << path;
        EXPECT_TRUE(std::filesystem::is_symlink("lien"));
    }
    // Only the target and the link remain, so neither refusal left a temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              2);
    EXPECT_NE(err_.text().find("n'est pas un fichier ordinaire"), std::string::npos) << err_.text();
    // The capture holds the diagnostics of both attempts; this one shows that the message names
    // the path the caller gave, not the file the link leads to.
    EXPECT_NE(err_.text().find("\"lien\" n'a pas été enregistré"), std::string::npos)
        << err_.text();
}

// GoogleTest accepts only letters, digits and underscores in these names. The return after the
// switch covers a value outside the enumeration.
std::string kindName(const ::testing::TestParamInfo<Kind>& info) {
    switch (info.param) {
        case Kind::Fifo:
            return "Fifo";
        case Kind::CharacterDevice:
            return "CharacterDevice";
        case Kind::Socket:
            return "Socket";
        case Kind::Folder:
            return "Folder";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Kinds, EnregistrerAVSSpecialTarget,
                         ::testing::Values(Kind::Fifo, Kind::CharacterDevice, Kind::Socket,
                                           Kind::Folder),
                         kindName);

// Unlike the special files above, a link to a regular file is accepted: the new script goes to the
// file it points to, and the link survives.
TEST_F(EnregistrerAVSTest, LinkToARegularFileRewritesItsTarget) {
    writeFile("cible.avs", "ancien\n");
    std::filesystem::create_symlink("cible.avs", "lien.avs");
    noyau_.enregistrerAVS("lien.avs");
    EXPECT_TRUE(std::filesystem::is_symlink("lien.avs"));
    EXPECT_EQ(readFile("cible.avs"),
              "LoadPlugin(\"\")\nmpeg2source(\"\")\nCrop(0,0,720,576)\nBicubicResize(0,0)\n");
    EXPECT_EQ(err_.text(), "");
}

}  // namespace
