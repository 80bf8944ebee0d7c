// Our platform layer against Wine's implementation of the same API: the
// probe runs here against platform/ and under Wine against the real
// functions, and the outputs must agree line by line, except where a
// difference is a choice of ours, listed below with its reason.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "windows/tests/shared_wine_session.h"

namespace {

const std::filesystem::path kWindowsProbe =
    std::filesystem::path(WINDOWS_CROSS_DIR) / "api_probe.exe";
const std::string kNativeProbe = NATIVE_API_PROBE;

// Chosen differences, by the start of the probe line's name.
struct Deviation {
    const char* call;
    const char* reason;
};
const Deviation kDeviations[] = {
    // Invalid and undefined bytes: Windows maps some to private-use or
    // best-fit characters (0x81 of code page 1252 to U+0081, an undefined
    // lead byte of 932 to U+F8F3 or U+30FB, of 936 to '?'); platform/ gives
    // U+FFFD for every byte its character set does not define, and fails on
    // it with MB_ERR_INVALID_CHARS. Either way such text is shown, not
    // interpreted; U+FFFD says plainly that the byte was not understood.
    {"MultiByteToWideChar(1252,0,high)", "undefined bytes become U+FFFD"},
    {"MultiByteToWideChar(1252,8,high)", "undefined bytes are invalid"},
    {"MultiByteToWideChar(1252,0,cut)", "undefined bytes become U+FFFD"},
    {"MultiByteToWideChar(1252,8,cut)", "undefined bytes are invalid"},
    {"MultiByteToWideChar(1252,0,badtrail)", "undefined bytes become U+FFFD"},
    {"MultiByteToWideChar(1252,8,badtrail)", "undefined bytes are invalid"},
    {"MultiByteToWideChar(932,0,", "undefined and cut-off sequences become U+FFFD"},
    {"MultiByteToWideChar(932,8,utf8bad)", "undefined bytes are invalid"},
    {"MultiByteToWideChar(936,0,", "undefined and cut-off sequences become U+FFFD"},
    {"MultiByteToWideChar(949,0,", "undefined and cut-off sequences become U+FFFD"},
    {"MultiByteToWideChar(950,", "no user-defined area; cut-off sequences become U+FFFD"},
    // Ill-formed UTF-8: Windows gives one U+FFFD per maximal ill-formed
    // subsequence, platform/ one per byte it cannot read.
    {"MultiByteToWideChar(65001,0,gbk)", "one U+FFFD per unreadable byte"},
    {"MultiByteToWideChar(65001,0,utf8bad)", "one U+FFFD per unreadable byte"},
    // Wide to ANSI: Windows replaces characters its code page lacks by a
    // "best fit" (é as e, the yen sign as a backslash in 932); platform/ uses
    // the default character, so that no character turns into a different one.
    {"WideCharToMultiByte(932,latin", "no best-fit replacement"},
    // CP932's own table writes U+00A5 as 0x5C and U+203E as 0x7E; platform/
    // takes a character outside ASCII that would become one ASCII byte as
    // having no mapping, so that it never turns into a path separator.
    {"WideCharToMultiByte(932,yen", "no best-fit replacement"},
    {"WideCharToMultiByte(936,yen", "no best-fit replacement"},
    {"WideCharToMultiByte(949,latin", "no best-fit replacement"},
    {"WideCharToMultiByte(949,yen", "no best-fit replacement"},
    {"WideCharToMultiByte(950,latin", "no best-fit replacement"},
    {"WideCharToMultiByte(950,yen", "no best-fit replacement"},
    // A character beyond U+FFFF without a mapping: Windows writes one default
    // character per UTF-16 unit, platform/ one per character.
    {"WideCharToMultiByte(1252,surrogates", "one default character per character"},
    {"WideCharToMultiByte(932,surrogates", "one default character per character"},
    {"WideCharToMultiByte(936,surrogates", "one default character per character"},
    {"WideCharToMultiByte(949,surrogates", "one default character per character"},
    {"WideCharToMultiByte(950,surrogates", "one default character per character"},
    // An unpaired surrogate to UTF-8: Windows writes U+FFFD, platform/ the
    // default character.
    {"WideCharToMultiByte(65001,surrogates", "unpaired surrogate as the default character"},
    // Texts for COM's own results (class not registered, unexpected failure,
    // no such interface, class not available), which Windows has and Wine 8
    // lacks: platform/ has them, so that the launcher's boxes say why.
    {"FormatMessageA(2147746132)", "a text for REGDB_E_CLASSNOTREG"},
    {"FormatMessageA(2147549183)", "a text for E_UNEXPECTED"},
    {"FormatMessageA(2147500034)", "a text for E_NOINTERFACE"},
    {"FormatMessageA(2147746065)", "a text for CLASS_E_CLASSNOTAVAILABLE"},
    // No text for a code: Windows says ERROR_MR_MID_NOT_FOUND (317),
    // platform/ the errno ENOENT, as for every other "not found" of its own.
    {"FormatMessageA(57005)", "ENOENT for a code without a text"},
    // Wine answers ERROR_INVALID_PARAMETER; Windows documents, and platform/
    // gives, ERROR_INVALID_THREAD_ID.
    {"PostThreadMessageA(nobody)", "ERROR_INVALID_THREAD_ID as documented"},
};

// platform/ reports failures that errno has a word for with errno numbers;
// these are the Windows numbers of the same conditions.
const std::map<std::string, std::string> kErrnoToWindows = {
    {"err=22 ", "err=87 "}, {"err=105 ", "err=122 "}, {"err=84 ", "err=1113 "}};

std::map<std::string, std::string> probeLines(const std::string& output, bool native) {
    std::map<std::string, std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t space = line.find(' ');
        std::string rest = line.substr(space + 1);
        if (native) {
            for (const auto& [from, to] : kErrnoToWindows) {
                const std::size_t at = rest.find(from);
                if (at != std::string::npos) {
                    rest.replace(at, from.size(), to);
                }
            }
        }
        lines[line.substr(0, space)] = rest;
    }
    return lines;
}

const Deviation* deviationOf(const std::string& call) {
    for (const Deviation& deviation : kDeviations) {
        if (call.rfind(deviation.call, 0) == 0) {
            return &deviation;
        }
    }
    return nullptr;
}

TEST(PlatformAgainstWine, TheProbesAgreeWhereNoDifferenceIsChosen) {
    windows::WineSession* session = windows::sharedWineSession();
    if (session == nullptr || !std::filesystem::exists(kWindowsProbe)) {
        GTEST_SKIP() << "Wine or the Windows build is not there";
    }
    const windows::WineRun wine = session->run(kWindowsProbe, {});
    ASSERT_EQ(wine.exitStatus, 0);
    const testsupport::ChildProcess::Result native =
        testsupport::ChildProcess::run(kNativeProbe, {}, {"LC_ALL=C.UTF-8"});
    ASSERT_EQ(native.status, 0) << native.err;

    const auto wineLines = probeLines(wine.standardOutput, false);
    const auto nativeLines = probeLines(native.out, true);
    ASSERT_GT(wineLines.size(), 200u);
    ASSERT_EQ(wineLines.size(), nativeLines.size());
    std::set<const Deviation*> used;
    for (const auto& [call, wineResult] : wineLines) {
        const auto nativeResult = nativeLines.find(call);
        ASSERT_NE(nativeResult, nativeLines.end()) << call;
        if (nativeResult->second == wineResult) {
            continue;
        }
        const Deviation* deviation = deviationOf(call);
        if (deviation != nullptr) {
            used.insert(deviation);
            continue;
        }
        ADD_FAILURE() << call << "\n  Wine:     " << wineResult
                      << "\n  platform: " << nativeResult->second;
    }
    // A deviation that no longer shows is taken off the list.
    for (const Deviation& deviation : kDeviations) {
        EXPECT_TRUE(used.count(&deviation)) << deviation.call << " now agrees";
    }
}

// In a Japanese locale the ANSI code page is 932 on both sides: Wine takes
// it from the locale's name, platform/ from a Shift_JIS locale's character
// set. A backslash and a tilde stay themselves, as paths need, also as the
// second byte of a double-byte character.
TEST(PlatformAgainstWine, AShiftJisLocaleConvertsAsCodePage932) {
    windows::WineSession* session = windows::sharedWineSession();
    if (session == nullptr || !std::filesystem::exists(kWindowsProbe)) {
        GTEST_SKIP() << "Wine or the Windows build is not there";
    }
    testsupport::LocaleFolder& locales = session->locales();
    ASSERT_TRUE(locales.make("ja_JP", "SHIFT_JIS", "ja_JP.SJIS")) << locales.failure();
    const windows::WineRun wine =
        session->run(kWindowsProbe, {"acp"}, {"LANG=ja_JP.UTF-8", "LC_ALL=ja_JP.UTF-8"});
    ASSERT_EQ(wine.exitStatus, 0);
    const testsupport::ChildProcess::Result native =
        testsupport::ChildProcess::run(kNativeProbe, {"acp"}, locales.environment("ja_JP.SJIS"));
    ASSERT_EQ(native.status, 0) << native.err;
    const auto wineLines = probeLines(wine.standardOutput, false);
    ASSERT_EQ(wineLines.size(), 8u);
    EXPECT_EQ(probeLines(native.out, true), wineLines);
    // What both give for the path: its own units.
    EXPECT_EQ(wineLines.at("MultiByteToWideChar(ACP,path)"),
              "ret=9 out=0043003a005c006400690072007e00780000");
}

}  // namespace
