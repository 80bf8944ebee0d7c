// The engine in locales whose character set is not UTF-8, made with localedef into a private
// folder. The engine works out the locale's character set once per process, so the checks run
// in a child process of this test program started in that locale.
// - fr_FR.ISO-8859-1 cannot hold every path: a path it cannot hold is refused alone, and the
//   later settings rewrites work.
// - ja_JP.SJIS is converted as CP932, where iconv writes the yen sign and the overline as the
//   ASCII bytes 0x5C and 0x7E, the backslash and the tilde: a path holding one of them would be
//   written to the settings file as another path, and is refused as one the file cannot hold.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/charset.h"
#include "noyau.h"
#include "test_support.h"
#include "testing/child_process.h"
#include "testing/locale_folder.h"

namespace {

using engine_test::readFile;
using engine_test::StreamCapture;
using engine_test::WorkingDirectory;
using engine_test::writeFile;
using testsupport::ChildProcess;

const char kLatin1Child[] = "NOYAU_LATIN1_CHILD";
const char kShiftJisChild[] = "NOYAU_SJIS_CHILD";
const char kIni[] = "MPEG2DEC=/ancien.dll\n";

// Runs in the child only: in the parent's process the locale is UTF-8.
TEST(NoyauInLatin1Child, UnencodablePathIsRefusedAloneAndLaterRewritesWork) {
    if (std::getenv(kLatin1Child) == nullptr) {  // NOLINT(concurrency-mt-unsafe)
        GTEST_SKIP() << "runs in the child process that LocaleChild starts";
    }
    ASSERT_EQ(base::localeCharset(), "ISO-8859-1");
    WorkingDirectory dir;
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    writeFile("morvadine.ini", kIni);
    Noyau noyau;

    const std::string oeuvre = "/vidéo/œuvre/MPEG2DEC.dll";
    noyau.memoriserMPEG2DEC(oeuvre);
    EXPECT_EQ(noyau.getMPEG2DEC(), "/ancien.dll");
    EXPECT_EQ(readFile("morvadine.ini"), "MPEG2DEC=/ancien.dll\n");
    // The diagnostic is all in the locale's set: the character that has no
    // place there is named by its code point.
    EXPECT_NE(err.text().find("/vid\xe9o/<U+0153>uvre/MPEG2DEC.dll"), std::string::npos)
        << err.text();

    // Later rewrites hold the other entries, in the locale's character set.
    noyau.memoriserAvisynth("/vidéo/Avisynth.dll");
    EXPECT_EQ(readFile("morvadine.ini"),
              "DVD2AVI=\nVIRTUALDUB=\nAVSTOOL=\nMPEG2DEC=/ancien.dll\n"
              "AVISYNTH=/vid\xe9o/Avisynth.dll\nVOBSUB=\nIE=\n");
    noyau.enregistrerLettre("C");
    EXPECT_NE(readFile("morvadine.ini").find("\nIE=C\n"), std::string::npos);
    EXPECT_EQ(err.text().find("AVISYNTH"), std::string::npos) << err.text();
}

// Runs in the child only: in the parent's process the locale is UTF-8.
TEST(NoyauInShiftJisChild, PathsWithALookalikeOfAnAsciiByteAreRefused) {
    if (std::getenv(kShiftJisChild) == nullptr) {  // NOLINT(concurrency-mt-unsafe)
        GTEST_SKIP() << "runs in the child process that LocaleChild starts";
    }
    ASSERT_EQ(base::localeCharset(), "CP932");
    WorkingDirectory dir;
    StreamCapture err(std::cerr);
    writeFile("morvadine.ini", kIni);
    Noyau noyau;

    // U+00A5 YEN SIGN, U+203E OVERLINE, each alone and within Japanese text.
    for (const std::string path : {"/\xC2\xA5/MPEG2DEC.dll", "/x/MPEG2DEC\xC2\xA5.dll",
                                   "/\xE6\x9D\xB1\xE4\xBA\xAC\xE2\x80\xBE/MPEG2DEC.dll"}) {
        noyau.memoriserMPEG2DEC(path);
        EXPECT_EQ(noyau.getMPEG2DEC(), "/ancien.dll") << path;
        EXPECT_EQ(readFile("morvadine.ini"), kIni) << path;
        EXPECT_NE(err.text().find("ne peut pas <U+00EA>tre <U+00E9>crit"), std::string::npos)
            << err.text();
    }

    // Japanese text and a backslash of its own are written in the locale's set.
    noyau.memoriserMPEG2DEC("/\xE6\x9D\xB1\xE4\xBA\xAC/a\\b.dll");
    EXPECT_EQ(noyau.getMPEG2DEC(), "/\xE6\x9D\xB1\xE4\xBA\xAC/a\\b.dll");
    EXPECT_NE(readFile("morvadine.ini").find("MPEG2DEC=/\x93\x8c\x8b\x9e/a\\b.dll\n"),
              std::string::npos)
        << readFile("morvadine.ini");
}

struct LocaleCase {
    const char* label;
    const char* source;
    const char* charmap;
    const char* locale;
    const char* childVariable;
    const char* childSuite;
};

class LocaleChild : public testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleChild, PassesInItsLocale) {
    const LocaleCase& c = GetParam();
    if (!testsupport::LocaleFolder::available()) {
        GTEST_SKIP() << "localedef is not installed";
    }
    testsupport::LocaleFolder locales("noyau-locales");
    ASSERT_TRUE(locales.make(c.source, c.charmap, c.locale)) << locales.failure();
    std::vector<std::string> environment = locales.environment(c.locale);
    environment.push_back(std::string(c.childVariable) + "=1");
    const ChildProcess::Result run =
        ChildProcess::run("/proc/self/exe", {std::string("--gtest_filter=") + c.childSuite + ".*"},
                          environment, std::chrono::seconds(60));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("SKIPPED"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleChild,
                         testing::Values(LocaleCase{"Latin1", "fr_FR", "ISO-8859-1",
                                                    "fr_FR.ISO-8859-1", kLatin1Child,
                                                    "NoyauInLatin1Child"},
                                         LocaleCase{"ShiftJis", "ja_JP", "SHIFT_JIS", "ja_JP.SJIS",
                                                    kShiftJisChild, "NoyauInShiftJisChild"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
