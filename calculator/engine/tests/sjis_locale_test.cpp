// Paths in a Shift_JIS locale, ja_JP.SJIS made with localedef into a private folder, whose
// text is converted as CP932: iconv writes the yen sign and the overline there as the ASCII
// bytes 0x5C and 0x7E, the backslash and the tilde, so a path holding one of them would be
// written to the settings file as another path. Such a path is refused as one the file cannot hold;
// the checks run in a child process started in that locale, as the engine fixes its locale once per
// process.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/charset.h"
#include "noyau.h"
#include "test_support.h"
#include "testing/child_process.h"
#include "testing/temp_folder.h"

namespace {

using engine_test::readFile;
using engine_test::StreamCapture;
using engine_test::WorkingDirectory;
using engine_test::writeFile;
using testsupport::ChildProcess;

const char kChildVariable[] = "NOYAU_SJIS_CHILD";
const char kLocale[] = "ja_JP.SJIS";
const char kIni[] = "MPEG2DEC=/ancien.dll\n";

// Runs in the child only: in the parent's process the locale is UTF-8.
TEST(NoyauInShiftJisChild, PathsWithALookalikeOfAnAsciiByteAreRefused) {
    if (std::getenv(kChildVariable) == nullptr) {  // NOLINT(concurrency-mt-unsafe)
        GTEST_SKIP() << "runs in the child process that ShiftJisLocale starts";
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
        EXPECT_NE(err.text().find("ne peut pas être écrit"), std::string::npos) << err.text();
    }

    // Japanese text and a backslash of its own are written in the locale's set.
    noyau.memoriserMPEG2DEC("/\xE6\x9D\xB1\xE4\xBA\xAC/a\\b.dll");
    EXPECT_EQ(noyau.getMPEG2DEC(), "/\xE6\x9D\xB1\xE4\xBA\xAC/a\\b.dll");
    EXPECT_NE(readFile("morvadine.ini").find("MPEG2DEC=/\x93\x8c\x8b\x9e/a\\b.dll\n"),
              std::string::npos)
        << readFile("morvadine.ini");
}

TEST(ShiftJisLocale, PathsWithALookalikeOfAnAsciiByteAreRefused) {
    const std::string localedef = testsupport::findProgram("localedef");
    if (localedef.empty()) {
        GTEST_SKIP() << "localedef is not installed";
    }
    testsupport::TempFolder locales("noyau-sjis-locales");
    // Shift_JIS is not a superset of ASCII to localedef (0x5C, 0x7E): that warning is expected.
    const ChildProcess::Result made =
        ChildProcess::run(localedef,
                          {"--no-warnings=ascii", "-f", "SHIFT_JIS", "-i", "ja_JP",
                           (locales.path() / kLocale).string()},
                          {}, std::chrono::seconds(100));
    ASSERT_EQ(made.status, 0) << "localedef cannot make " << kLocale << ": " << made.out
                              << made.err;

    const ChildProcess::Result run =
        ChildProcess::run("/proc/self/exe", {"--gtest_filter=NoyauInShiftJisChild.*"},
                          {std::string("LOCPATH=") + locales.path().string(),
                           std::string("LC_ALL=") + kLocale, std::string(kChildVariable) + "=1"},
                          std::chrono::seconds(60));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("SKIPPED"), std::string::npos) << run.out;
}

}  // namespace
