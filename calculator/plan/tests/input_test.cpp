/*
 * Checks the text parsers of plan_input.h: sizes, durations, frame rates, audio rates, aspect
 * ratios and fixed picture sizes. Accepted texts are compared with exact numbers, so a change of
 * unit or rounding shows at once. Refused texts must throw InputError; for sizes, durations, frame
 * rates and audio rates the test also checks which command-line option the error blames. Size and
 * audio refusals must also carry a telling piece of the French reason, so rewording a message can
 * break these tests. The parsers share no state here, and the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "plan_input.h"

namespace {

using plan::InputError;

// One accepted size text with the bytes of one file and the number of files, so "2xcd80" is
// 737280000 bytes and 2 files, not the doubled sum.
struct SizeCase {
    const char* text;
    std::int64_t bytesPerFile;
    int files;
};

class SizeUnits : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeUnits, GiveTheBytesOfTheirUnit) {
    const SizeCase& c = GetParam();
    const plan::TargetSize size = plan::parseSize(c.text);
    EXPECT_EQ(size.bytesPerFile, c.bytesPerFile);
    EXPECT_EQ(size.files, c.files);
    // The product is made in 64 bits because bytesPerFile is; three files of 700 MB already pass
    // the range of a 32-bit int.
    EXPECT_EQ(size.totalBytes(), c.bytesPerFile * c.files);
}

// Case matters in the units: "10ko" is 10000 bytes but "10Ko" is 10240. Fractions of a byte are
// dropped, so 1.0005 kB, or 1000.5 bytes, gives 1000. The LL in the 645Mo case keeps the
// multiplication out of int, which 645 x 8 x 1024 x 1024 would overflow.
INSTANTIATE_TEST_SUITE_P(
    EveryUnitAndPreset, SizeUnits,
    ::testing::Values(SizeCase{"123B", 123, 1}, SizeCase{"1000kB", 1000000, 1},
                      SizeCase{"2KiB", 2048, 1}, SizeCase{"700MB", 700000000, 1},
                      SizeCase{"700MiB", 734003200, 1},
                      // The calculator's megabyte: 8 x 1024 kbit of 1024 bits.
                      SizeCase{"645Mo", 645LL * 8 * 1024 * 1024 / 8, 1},
                      SizeCase{"4.7GB", 4700000000, 1}, SizeCase{"2GiB", 2147483648, 1},
                      SizeCase{"0.5KiB", 512, 1}, SizeCase{"1.0005kB", 1000, 1},
                      SizeCase{"cd74", 333000LL * 2048, 1}, SizeCase{"cd80", 737280000, 1},
                      SizeCase{"cd90", 829440000, 1}, SizeCase{"dvd5", 4700372992, 1},
                      SizeCase{"dvd9", 8543666176, 1}, SizeCase{"2xcd80", 737280000, 2},
                      SizeCase{"3x700MB", 700000000, 3}, SizeCase{"1xdvd5", 4700372992, 1},
                      // French units and the decimal comma.
                      SizeCase{"700o", 700, 1}, SizeCase{"10ko", 10000, 1},
                      SizeCase{"10Ko", 10240, 1}, SizeCase{"1,5Go", 1610612736, 1},
                      SizeCase{"4,7GB", 4700000000, 1}, SizeCase{"2x1,5Mo", 1572864, 2}));

TEST(SizeUnits, DiscPresetsLeaveTheirFileSystemItsRoom) {
    EXPECT_EQ(plan::parseSize("cd80").systemBytes, 180 * 2048);
    EXPECT_EQ(plan::parseSize("cd80").systemBytesPerFile, 0);
    EXPECT_EQ(plan::parseSize("2xdvd5").systemBytesPerFile, 2048);
    // The allowance is that of one disc: asking for two DVDs does not double the 423 sectors.
    EXPECT_EQ(plan::parseSize("2xdvd5").systemBytes, 423 * 2048);
    EXPECT_EQ(plan::parseSize("700MB").systemBytes, 0);
}

// Shared by the size table and the audio-rate test.
struct BadInput {
    const char* text;
    const char* reason;  // a part of the reason
};

class BadSize : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadSize, IsRefusedForSizeWithItsReason) {
    try {
        // A throw skips the FAIL below it, so reaching that line means the text was accepted.
        plan::parseSize(GetParam().text);
        FAIL() << GetParam().text << " was accepted";
    } catch (const InputError& error) {
        EXPECT_EQ(error.option(), "--size");
        EXPECT_NE(error.reason().find(GetParam().reason), std::string::npos) << error.reason();
    }
}

// Several texts are near misses of valid ones. "0xcd80" is a count of zero discs, not a
// hexadecimal number; "1e3MB" stops being a number at the e, which leaves "e3MB" as the unit;
// 0.0000001 kB is above zero but comes to less than one byte and is refused as null.
INSTANTIATE_TEST_SUITE_P(
    Refusals, BadSize,
    ::testing::Values(BadInput{"700mb", "unité inconnue « mb »"},
                      BadInput{"700Mb", "unité inconnue « Mb »"},
                      BadInput{"700", "n'a pas d'unité"}, BadInput{"-700MB", "négative"},
                      BadInput{"0MB", "nulle"}, BadInput{"0.0000001kB", "nulle"},
                      BadInput{"0xcd80", "nombre de fichiers est 0"},
                      BadInput{"MB", "ni une taille"}, BadInput{"cd100", "ni une taille"},
                      BadInput{"1e3MB", "unité inconnue « e3MB »"},
                      BadInput{"7.MB", "ni une taille"}, BadInput{"99999999999GB", "trop grande"},
                      BadInput{"7,MB", "ni une taille"}, BadInput{"1.5,0Go", "un seul séparateur"},
                      BadInput{"700 Mo", "sans espace"}, BadInput{"700Go ", "unité inconnue"},
                      BadInput{"700GO", "vouliez-vous « Go »"}, BadInput{"1Gb", "pas en bits"},
                      BadInput{"", "ni une taille"}));

TEST(Duration, ReadsHoursMinutesSecondsAndWholeMinutes) {
    // 1 x 3600 + 59 x 60 + 30 = 7170 seconds; a bare number such as 115 counts minutes, hence
    // 6900.
    EXPECT_EQ(plan::parseDuration("1:59:30"), 7170);
    EXPECT_EQ(plan::parseDuration("0:00:01"), 1);
    EXPECT_EQ(plan::parseDuration("115"), 6900);
    EXPECT_EQ(plan::parseDuration("12:00:00"), 43200);
}

TEST(Duration, RefusesZeroNegativeAndMalformedDurations) {
    // Minutes stop at 59, minutes and seconds after a colon need two digits, and two fields alone,
    // as in "1:05", are refused.
    for (const char* text : {"0:00:00", "0", "-5", "1:60:00", "1:5:30", "1:05:3", "1:05", "abc",
                             "1.5", "", "1:05:30:00"}) {
        try {
            plan::parseDuration(text);
            // ADD_FAILURE does not leave the test, so the remaining texts are still tried.
            ADD_FAILURE() << text << " was accepted";
        } catch (const InputError& error) {
            EXPECT_EQ(error.option(), "--duration") << text;
        }
    }
    // Acceptance of this text is already reported by the loop above; here the wording of the
    // reason is what counts.
    try {
        plan::parseDuration("0:00:00");
    } catch (const InputError& error) {
        EXPECT_NE(error.reason().find("nulle"), std::string::npos) << error.reason();
    }
}

TEST(FrameRate, ReadsDecimalsAndFractions) {
    const plan::Fraction pal = plan::parseFrameRate("25");
    EXPECT_EQ(pal.numerator, 25);
    EXPECT_EQ(pal.denominator, 1);
    // The decimal is kept as written, 2997/100, and not turned into the nearby 30000/1001.
    const plan::Fraction ntsc = plan::parseFrameRate("29.97");
    EXPECT_EQ(ntsc.numerator, 2997);
    EXPECT_EQ(ntsc.denominator, 100);
    const plan::Fraction exact = plan::parseFrameRate("30000/1001");
    EXPECT_EQ(exact.numerator, 30000);
    EXPECT_EQ(exact.denominator, 1001);
}

TEST(FrameRate, RefusesZeroNegativeAndMalformedRates) {
    for (const char* text : {"0", "0.0", "0/1001", "-25", "25/0", "abc", "25fps", "1.2345678"}) {
        try {
            plan::parseFrameRate(text);
            ADD_FAILURE() << text << " was accepted";
        } catch (const InputError& error) {
            EXPECT_EQ(error.option(), "--fps") << text;
        }
    }
}

TEST(AudioRate, ReadsTheCalculatorsKbitAndTheDecimalUnits) {
    // A bare "k" is 1024 bits, giving 131072, while "kbps" is 1000 bits, giving 128000.
    EXPECT_EQ(plan::parseAudioRate("128k"), 128 * 1024);
    EXPECT_EQ(plan::parseAudioRate("128kbps"), 128000);
    EXPECT_EQ(plan::parseAudioRate("96000bps"), 96000);
    EXPECT_EQ(plan::parseAudioRate("0.5k"), 512);
}

TEST(AudioRate, RefusesMissingOrUnknownUnitsZeroAndNegativeRates) {
    const BadInput cases[] = {{"128", "n'a pas d'unité"},
                              {"128kb", "unité inconnue « kb »"},
                              {"0k", "nul"},
                              {"-128k", "négatif"},
                              {"k", "n'est pas un débit"}};
    for (const BadInput& c : cases) {
        try {
            plan::parseAudioRate(c.text);
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const InputError& error) {
            EXPECT_EQ(error.option(), "--audio");
            EXPECT_NE(error.reason().find(c.reason), std::string::npos) << error.reason();
        }
    }
}

TEST(Ratio, ReadsDecimalsAsTheCalculatorsFloatAndWidthToHeight) {
    // EXPECT_EQ on floats asks for the identical value, so the parser must land on the same float
    // as the compiler's literal.
    EXPECT_EQ(plan::parseRatio("2.35"), 2.35f);
    EXPECT_EQ(plan::parseRatio("2,35"), 2.35f);
    EXPECT_EQ(plan::parseRatio("1.778"), 1.778f);
    EXPECT_EQ(plan::parseRatio("16:9"), 16.0f / 9.0f);
    // "inf" and "nan" are texts the C library's own float readers accept, and 1e40 is beyond the
    // largest float, about 3.4e38.
    for (const char* text : {"0", "-1.85", "abc", "", "16:0", "inf", "nan", "1e40"}) {
        EXPECT_THROW(plan::parseRatio(text), InputError) << text;
    }
}

TEST(FixedSize, ReadsWidthByHeight) {
    const plan::FixedSize size = plan::parseFixedSize("512x224");
    EXPECT_EQ(size.largeur, 512);
    EXPECT_EQ(size.hauteur, 224);
    // 99999999 would fit in an int, so its refusal shows that the parser sets a lower limit of its
    // own.
    for (const char* text :
         {"512x0", "0x224", "512*224", "512", "x224", "-512x224", "99999999x1"}) {
        EXPECT_THROW(plan::parseFixedSize(text), InputError) << text;
    }
}

}  // namespace
