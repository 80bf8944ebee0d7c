#include <gtest/gtest.h>

#include <functional>

#include "noyau.h"
#include "test_support.h"

namespace {

using engine_test::FileSizeLimit;
using engine_test::readFile;
using engine_test::StreamCapture;
using engine_test::WorkingDirectory;
using engine_test::writeFile;

class EnregistrerAVSTest : public ::testing::Test {
protected:
    WorkingDirectory dir_;
    StreamCapture out_{std::cout};
    StreamCapture err_{std::cerr};
    Noyau noyau_;
};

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

void crops(Noyau& noyau, const char* format) {
    plain(noyau);
    noyau.setFormat(format);
    noyau.setCropGauche(8);
    noyau.setCropHaut(72);
    noyau.setCropDroite(8);
    noyau.setCropBas(72);
}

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
                n.setCropGauche(400);
                n.setCropDroite(400);
            },
            "LoadPlugin(\"\")\nmpeg2source(\"\")\nCrop(400,0,-80,576)\nBicubicResize(0,0)\n"},
        ScriptCase{"VobSubAndDeinterlace",
                   [](Noyau& n) {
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

TEST_F(EnregistrerAVSTest, UsesTheLatestComputation) {
    noyau_.setDuree(120);
    noyau_.calculer();
    noyau_.enregistrerAVS("film.avs");
    EXPECT_NE(readFile("film.avs").find("\nBicubicResize(448,192)\n"), std::string::npos);
}

TEST_F(EnregistrerAVSTest, PathIsUsedAsGiven) {
    std::filesystem::create_directory("été 2001");
    noyau_.enregistrerAVS("été 2001/mon film");
    EXPECT_TRUE(std::filesystem::exists("été 2001/mon film"));
    EXPECT_FALSE(std::filesystem::exists("été 2001/mon film.avs"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("été 2001"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(EnregistrerAVSTest, ReplacesAnExistingScript) {
    writeFile("film.avs",
              "ancien contenu bien plus long que le nouveau script, ligne après ligne\n"
              "encore une ligne\net encore une autre ligne\n");
    noyau_.enregistrerAVS("film.avs");
    EXPECT_EQ(readFile("film.avs"),
              "LoadPlugin(\"\")\nmpeg2source(\"\")\nCrop(0,0,720,576)\nBicubicResize(0,0)\n");
}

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
        FileSizeLimit limit(16);
        noyau_.enregistrerAVS("film.avs");
    }

    EXPECT_EQ(readFile("film.avs"), before);
    EXPECT_NE(err_.text().find("File too large"), std::string::npos) << err_.text();
}

}  // namespace
