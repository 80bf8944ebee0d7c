/*
 * Runs the engine's calculer on fixed sets of inputs and compares the stored bitrate, size,
 * resolution text, ratio and index with worked values. An Inputs record describes one situation;
 * apply pushes it into a Noyau through its setters, calculer is then called, and the results are
 * read back through getters. One parameterised suite holds accepted inputs and another holds
 * refused ones, which must raise NoyauError and leave earlier results in place. Single tests cover
 * fixed mode, how long results last and the error text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "noyau.h"
#include "test_support.h"

namespace {

using engine_test::StreamCapture;
using engine_test::WorkingDirectory;

// Noyau takes both choices as booleans: apply turns Fixee and DivX3 into true, and the other value
// of each enum into false.
enum class Mode { Determinee, Fixee };
enum class Codec { DivX3, DivX4 };

// The defaults form a valid PAL case that computes to 605, so a helper changes just the fields its
// case is about. largeur and hauteur are inputs in Fixee mode, where zero is refused; in
// Determinee mode calculer replaces them.
struct Inputs {
    int taille = 645;
    int duree = 120;
    int audio1 = 128;
    int audio2 = 0;
    std::string format = "PAL";
    Codec codec = Codec::DivX3;
    Mode mode = Mode::Determinee;
    std::string qualite = "Optimale";
    float ratio = 2.35f;
    int largeur = 0;
    int hauteur = 0;
};

void apply(Noyau& noyau, const Inputs& in) {
    noyau.setTaille(in.taille);
    noyau.setDuree(in.duree);
    noyau.setAudio1(in.audio1);
    noyau.setAudio2(in.audio2);
    noyau.setFormat(in.format);
    noyau.setDivX3(in.codec == Codec::DivX3);
    noyau.setResolutionFixee(in.mode == Mode::Fixee);
    noyau.setQualite(in.qualite);
    noyau.setRatio(in.ratio);
    noyau.setLargeur(in.largeur);
    noyau.setHauteur(in.hauteur);
}

// Each engine gets its own empty working directory: construction reads the
// settings file there.
class CalculerTest : public ::testing::Test {
protected:
    // The order of these members matters: the directory and the capture must exist before noyau_,
    // whose constructor looks for the settings file and prints when it is missing.
    WorkingDirectory dir_;
    StreamCapture out_{std::cout};
    Noyau noyau_;
};

struct Example {
    const char* name;
    Inputs in;
    float bitrate;
    int largeur;
    int hauteur;
    const char* resolution;
    float ratioFinal;  // NaN: no finite value
    float indice;      // NaN: no finite value
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Example& c, std::ostream* os) {
    *os << c.name;
}

class CalculerExample : public CalculerTest, public ::testing::WithParamInterface<Example> {};

// NaN compares unequal to everything, itself included, so it needs its own branch; an infinite
// result fails there. The tolerance is one millionth, scaled up for large values: for 45.494 it is
// about 0.000045.
void expectNearOrNaN(float actual, float expected) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << actual;
    } else {
        EXPECT_NEAR(actual, expected, 1e-6 * std::max(1.0f, std::fabs(expected)));
    }
}

TEST_P(CalculerExample, GivesTheWorkedResults) {
    const Example& example = GetParam();
    apply(noyau_, example.in);
    noyau_.calculer();
    EXPECT_FLOAT_EQ(noyau_.getBitrate(), example.bitrate);
    EXPECT_EQ(noyau_.getLargeur(), example.largeur);
    EXPECT_EQ(noyau_.getHauteur(), example.hauteur);
    EXPECT_EQ(noyau_.getResolution(), example.resolution);
    expectNearOrNaN(noyau_.getRatioFinal(), example.ratioFinal);
    expectNearOrNaN(noyau_.getIndice(), example.indice);
}

const float kNaN = std::nanf("");

// The DivX4 rate is the DivX3 one times 1.024: 605 becomes 619.52.
Inputs divx4() {
    Inputs in;
    in.codec = Codec::DivX4;
    return in;
}

// 8192 x 700 / 5400 s is 1061.9, cut to 1061; less 128 of audio, that leaves 933.
Inputs ntscFilm() {
    Inputs in;
    in.taille = 700;
    in.duree = 90;
    in.format = "NTSC 23.976";
    in.qualite = "Bonne";
    in.ratio = 1.85f;
    return in;
}

Inputs fixed512x224() {
    Inputs in;
    in.mode = Mode::Fixee;
    in.largeur = 512;
    in.hauteur = 224;
    return in;
}

// 8192 x 100 / 10800 s is 75.9, cut to 75; less 128 of audio, that is -53.
Inputs audioAboveTotal() {
    Inputs in;
    in.taille = 100;
    in.duree = 180;
    return in;
}

// The two tracks add up to exactly t, so the rate is 0 and the computed size collapses to 0 x 0.
Inputs audioEqualToTotal() {
    Inputs in;
    in.audio1 = 600;
    in.audio2 = 133;  // t is 733
    return in;
}

// A negative rate at a negative ratio gives a positive quotient: a negative
// width whose remainder (-2) has the sign of the width and moves it to -128.
Inputs negativeRatio() {
    Inputs in = audioAboveTotal();
    in.ratio = -2.35f;
    return in;
}

// 300,000 MB overflows 8192 x Taille in 32 bits.
Inputs beyond256Gigabytes() {
    Inputs in;
    // The product is 2,457,600,000, above the 32-bit limit of 2,147,483,647. Over 7200 s it gives
    // 341333, and 341205 once the audio is taken off.
    in.taille = 300000;
    in.mode = Mode::Fixee;
    in.largeur = 640;
    in.hauteur = 480;
    return in;
}

// With the size given, a rate of -53 still yields finite results: the ratio is 512 / 224 and the
// index is simply negative.
Inputs fixedNegativeRate() {
    Inputs in = audioAboveTotal();
    in.mode = Mode::Fixee;
    in.largeur = 512;
    in.hauteur = 224;
    return in;
}

// Pal605 in numbers: 8192 x 645 / 7200 s is 733.9, cut to 733, less 128 gives 605. The ratio is
// 448 / 192, and the index is 605 x 1024 / (448 x 192 x 25), or 0.288095. Where the size comes out
// as 0 x 0, both must be NaN, even though the rate may be non-zero.
INSTANTIATE_TEST_SUITE_P(
    Examples, CalculerExample,
    ::testing::Values(
        Example{"Pal605", Inputs{}, 605.0f, 448, 192, "448 x 192", 2.333333f, 0.288095f},
        Example{"DivX4", divx4(), 619.52f, 448, 192, "448 x 192", 2.333333f, 0.295010f},
        Example{"Ntsc23976", ntscFilm(), 933.0f, 544, 288, "544 x 288", 1.888889f, 0.254339f},
        Example{"Fixed512x224", fixed512x224(), 605.0f, 512, 224, "512 x 224", 2.285714f,
                0.216071f},
        Example{"NegativeRate", audioAboveTotal(), -53.0f, 0, 0, "0 x 0", kNaN, kNaN},
        Example{"ZeroRate", audioEqualToTotal(), 0.0f, 0, 0, "0 x 0", kNaN, kNaN},
        Example{"NegativeRatio", negativeRatio(), -53.0f, -128, 48, "-128 x 48", -2.666667f,
                0.353333f},
        Example{"FixedNegativeRate", fixedNegativeRate(), -53.0f, 512, 224, "512 x 224", 2.285714f,
                -0.018929f},
        Example{"Beyond256GB", beyond256Gigabytes(), 341205.0f, 640, 480, "640 x 480", 1.333333f,
                45.4940f}),
    [](const auto& info) { return std::string(info.param.name); });

// Both values set here are refused in the default mode, as the QualiteUnknown and RatioZero cases
// show, so success proves that they are not looked at.
TEST_F(CalculerTest, FixedModeReadsNeitherQualityNorRatio) {
    apply(noyau_, fixed512x224());
    noyau_.setQualite("inconnue");
    noyau_.setRatio(0.0f);
    noyau_.calculer();
    EXPECT_FLOAT_EQ(noyau_.getBitrate(), 605.0f);
    EXPECT_NEAR(noyau_.getIndice(), 0.216071f, 1e-6);
    EXPECT_EQ(noyau_.getResolution(), "512 x 224");
}

TEST_F(CalculerTest, ResultsStayUntilTheNextComputation) {
    apply(noyau_, Inputs{});
    noyau_.calculer();
    // Recomputing from these inputs would give 136 - 128 = 8, so a getter that calculated afresh
    // would be noticed.
    noyau_.setTaille(1);
    noyau_.setDuree(1);
    EXPECT_FLOAT_EQ(noyau_.getBitrate(), 605.0f);
    EXPECT_EQ(noyau_.getResolution(), "448 x 192");
    EXPECT_EQ(noyau_.getLargeur(), 448);
    EXPECT_EQ(noyau_.getHauteur(), 192);
    EXPECT_NEAR(noyau_.getRatioFinal(), 2.333333f, 1e-6);
    EXPECT_NEAR(noyau_.getIndice(), 0.288095f, 1e-6);
}

struct Refusal {
    const char* name;
    Inputs in;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class CalculerRefusal : public CalculerTest, public ::testing::WithParamInterface<Refusal> {};

// Inputs that would divide by zero or give no integer are refused before any
// field changes.
TEST_P(CalculerRefusal, RaisesAndChangesNoField) {
    apply(noyau_, GetParam().in);
    noyau_.setBitrate(1.0f);
    noyau_.setIndice(2.0f);
    noyau_.setRatioFinal(3.0f);
    noyau_.setResolution("avant");
    // The size is read back, not overwritten with marker values, because in fixed mode it is an
    // input: a marker would replace the very zero that must be refused.
    const int largeur = noyau_.getLargeur();
    const int hauteur = noyau_.getHauteur();

    EXPECT_THROW(noyau_.calculer(), NoyauError);

    EXPECT_EQ(noyau_.getBitrate(), 1.0f);
    EXPECT_EQ(noyau_.getIndice(), 2.0f);
    EXPECT_EQ(noyau_.getRatioFinal(), 3.0f);
    EXPECT_EQ(noyau_.getResolution(), "avant");
    EXPECT_EQ(noyau_.getLargeur(), largeur);
    EXPECT_EQ(noyau_.getHauteur(), hauteur);
}

// Changes one aspect of otherwise valid inputs, so that the refusal can be put down to it. The
// plain function pointer accepts lambdas without captures.
Inputs with(void (*change)(Inputs&)) {
    Inputs in;
    change(in);
    return in;
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, CalculerRefusal,
    ::testing::Values(
        Refusal{"DureeZero", with([](Inputs& in) { in.duree = 0; })},
        Refusal{"FormatNtscFromInfoFile", with([](Inputs& in) { in.format = "NTSC"; })},
        Refusal{"FormatEmpty", with([](Inputs& in) { in.format = ""; })},
        Refusal{"FormatOtherCase", with([](Inputs& in) { in.format = "pal"; })},
        Refusal{"QualiteUnknown", with([](Inputs& in) { in.qualite = "Excellente"; })},
        Refusal{"RatioZero", with([](Inputs& in) { in.ratio = 0.0f; })},
        Refusal{"FixedWidthZero", with([](Inputs& in) {
                    in.mode = Mode::Fixee;
                    in.largeur = 0;
                    in.hauteur = 224;
                })},
        Refusal{"FixedHeightZero", with([](Inputs& in) {
                    in.mode = Mode::Fixee;
                    in.largeur = 512;
                    in.hauteur = 0;
                })},
        Refusal{"WidthBeyondIntegers", with([](Inputs& in) { in.ratio = 1e30f; })},
        Refusal{"HeightBeyondIntegers", with([](Inputs& in) {
                    in.taille = 2147483647;
                    in.duree = 1;
                    in.ratio = 1e-30f;
                })}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalculerTest, RefusalNamesTheOffendingValue) {
    // A new engine has a duration of 0, which is itself refused; a valid one leaves the format as
    // the value to complain about.
    noyau_.setDuree(90);
    noyau_.setFormat("NTSC");
    try {
        noyau_.calculer();
        FAIL() << "no error raised";
    } catch (const NoyauError& error) {
        EXPECT_NE(std::string(error.what()).find("\"NTSC\""), std::string::npos) << error.what();
    }
}

}  // namespace
