// The settings rewrite in a locale whose character set cannot hold every path:
// fr_FR.ISO-8859-1, made with localedef into a private folder. The engine
// works out the locale's character set once per process, so the checks run in
// a child process of this test program started in that locale.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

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

const char kChildVariable[] = "NOYAU_LATIN1_CHILD";
const char kLocale[] = "fr_FR.ISO-8859-1";

// Runs in the child only: in the parent's process the locale is UTF-8.
TEST(NoyauInLatin1Child, UnencodablePathIsRefusedAloneAndLaterRewritesWork) {
    if (std::getenv(kChildVariable) == nullptr) {  // NOLINT(concurrency-mt-unsafe)
        GTEST_SKIP() << "runs in the child process that Latin1Locale starts";
    }
    ASSERT_EQ(base::localeCharset(), "ISO-8859-1");
    WorkingDirectory dir;
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    writeFile("morvadine.ini", "MPEG2DEC=/ancien.dll\n");
    Noyau noyau;

    const std::string oeuvre = "/vidéo/œuvre/MPEG2DEC.dll";
    noyau.memoriserMPEG2DEC(oeuvre);
    EXPECT_EQ(noyau.getMPEG2DEC(), "/ancien.dll");
    EXPECT_EQ(readFile("morvadine.ini"), "MPEG2DEC=/ancien.dll\n");
    EXPECT_NE(err.text().find(oeuvre), std::string::npos) << err.text();

    // Later rewrites hold the other entries, in the locale's character set.
    noyau.memoriserAvisynth("/vidéo/Avisynth.dll");
    EXPECT_EQ(readFile("morvadine.ini"),
              "DVD2AVI=\nVIRTUALDUB=\nAVSTOOL=\nMPEG2DEC=/ancien.dll\n"
              "AVISYNTH=/vid\xe9o/Avisynth.dll\nVOBSUB=\nIE=\n");
    noyau.enregistrerLettre("C");
    EXPECT_NE(readFile("morvadine.ini").find("\nIE=C\n"), std::string::npos);
    EXPECT_EQ(err.text().find("AVISYNTH"), std::string::npos) << err.text();
}

TEST(Latin1Locale, UnencodablePathIsRefusedAloneAndLaterRewritesWork) {
    const std::string localedef = testsupport::findProgram("localedef");
    if (localedef.empty()) {
        GTEST_SKIP() << "localedef is not installed";
    }
    testsupport::TempFolder locales("noyau-locales");
    const ChildProcess::Result made = ChildProcess::run(
        localedef, {"-f", "ISO-8859-1", "-i", "fr_FR", (locales.path() / kLocale).string()}, {},
        std::chrono::seconds(100));
    ASSERT_EQ(made.status, 0) << "localedef cannot make " << kLocale << ": " << made.out
                              << made.err;

    const ChildProcess::Result run =
        ChildProcess::run("/proc/self/exe", {"--gtest_filter=NoyauInLatin1Child.*"},
                          {std::string("LOCPATH=") + locales.path().string(),
                           std::string("LC_ALL=") + kLocale, std::string(kChildVariable) + "=1"},
                          std::chrono::seconds(60));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("SKIPPED"), std::string::npos) << run.out;
}

}  // namespace
