/*
 * Checks the state of a Noyau apart from any computation: what a new one holds when no settings
 * file exists, and what its setters accept. Each test works in a temporary directory, which must
 * exist before the engine is built because construction looks for the file there. Both tests end
 * by checking that the directory is still empty.
 */
#include <gtest/gtest.h>

#include "noyau.h"
#include "test_support.h"

namespace {

using engine_test::StreamCapture;
using engine_test::WorkingDirectory;

TEST(NoyauEtat, NewEngineWithoutSettingsFileHasDefaultsAndSaysSoSevenTimes) {
    WorkingDirectory dir;
    // The captures come before the engine, since the messages are printed by its constructor.
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    const Noyau noyau;

    // Seven equal lines, as many as the program paths checked below. A missing file is reported on
    // standard output and is not treated as an error.
    EXPECT_EQ(out.lines(), std::vector<std::string>(7, "le fichier ini n'existe pas"));
    EXPECT_EQ(err.text(), "");

    EXPECT_EQ(noyau.getAudio1(), 128);
    EXPECT_EQ(noyau.getAudio2(), 0);
    EXPECT_EQ(noyau.getCropBas(), 0);
    EXPECT_EQ(noyau.getCropHaut(), 0);
    EXPECT_EQ(noyau.getCropGauche(), 0);
    EXPECT_EQ(noyau.getCropDroite(), 0);
    EXPECT_EQ(noyau.getD2V(), "");
    EXPECT_FALSE(noyau.isDesentrelacer());
    EXPECT_TRUE(noyau.isDivX3());
    // Zero is not a usable duration: calculer refuses it until one is set or loaded.
    EXPECT_EQ(noyau.getDuree(), 0);
    EXPECT_EQ(noyau.getFormat(), "PAL");
    EXPECT_EQ(noyau.getQualite(), "Optimale");
    EXPECT_EQ(noyau.getRatio(), 2.35f);
    EXPECT_EQ(noyau.getTaille(), 645);
    EXPECT_FALSE(noyau.isResolutionFixee());
    EXPECT_EQ(noyau.getBitrate(), 0.0f);
    EXPECT_EQ(noyau.getIndice(), 0.0f);
    EXPECT_EQ(noyau.getLargeur(), 0);
    EXPECT_EQ(noyau.getHauteur(), 0);
    EXPECT_EQ(noyau.getRatioFinal(), 0.0f);
    EXPECT_EQ(noyau.getResolution(), "");
    EXPECT_FALSE(noyau.isVobSub());
    EXPECT_EQ(noyau.getVobSubFile(), "");
    for (const std::string& path :
         {noyau.getDVD2AVI(), noyau.getVirtualdub(), noyau.getAVSTool(), noyau.getMPEG2DEC(),
          noyau.getAvisynth(), noyau.getVobSubPath(), noyau.getIE()}) {
        EXPECT_EQ(path, "");
    }
    // Nothing is written by construction.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(NoyauEtat, SettersStoreTheirArgumentUnchecked) {
    WorkingDirectory dir;
    StreamCapture out(std::cout);
    Noyau noyau;

    // The integer argument must convert to float without ambiguity.
    noyau.setRatioFinal(2);
    EXPECT_EQ(noyau.getRatioFinal(), 2.0f);
    noyau.setRatioFinal(1.5f);
    EXPECT_EQ(noyau.getRatioFinal(), 1.5f);

    // None of these is rejected here; an empty format or an unknown quality is refused later, by
    // calculer.
    noyau.setCropBas(-8);
    noyau.setFormat("");
    noyau.setQualite("n'importe quoi");
    noyau.setRatio(-1.0f);
    noyau.setDuree(-5);
    EXPECT_EQ(noyau.getCropBas(), -8);
    EXPECT_EQ(noyau.getFormat(), "");
    EXPECT_EQ(noyau.getQualite(), "n'importe quoi");
    EXPECT_EQ(noyau.getRatio(), -1.0f);
    EXPECT_EQ(noyau.getDuree(), -5);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
