/*
 * Exercises how an engine reads its settings file, morvadine.ini, when it is constructed and how
 * it rewrites the file when a path or letter is memorised. The fixture gives each test a private
 * working folder and captures standard output, where lookup problems appear, and standard error,
 * where failed rewrites appear. A test puts the file in place first and constructs a Noyau
 * afterwards, because the values are read in the constructor. Later changes are checked through
 * the getters for the value in memory and through readFile for the bytes on disk. The permission
 * tests repeat the checks as an unprivileged user, since the superuser is not stopped by file
 * modes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "noyau.h"
#include "test_support.h"

namespace {

using engine_test::FileSizeLimit;
using engine_test::readFile;
using engine_test::StreamCapture;
using engine_test::WorkingDirectory;
using engine_test::writeFile;

using Getter = std::string (Noyau::*)() const;

const char kIni[] = "morvadine.ini";
// Printed once for each of the seven keys looked up, so a construction without the file gives
// seven of these lines.
const char kIniAbsent[] = "le fichier ini n'existe pas";

// The fixture holds no engine: a test must write the file, or put something else in its place,
// before the constructor looks for it. Members are built in declaration order, so the folder is in
// place before the captures start.
class ParametresTest : public ::testing::Test {
protected:
    WorkingDirectory dir_;
    StreamCapture out_{std::cout};
    StreamCapture err_{std::cerr};
};

// One line of settings content and the value expected from one getter. The getter is a member
// pointer, so a single test body serves all seven fields.
struct Lookup {
    const char* name;
    const char* content;
    Getter getter;
    const char* expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Lookup& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds the parameter to a fixture that already derives from testing::Test;
// TestWithParam would bring in a second Test base.
class ParametresLookup : public ParametresTest, public ::testing::WithParamInterface<Lookup> {};

TEST_P(ParametresLookup, ReadsTheFieldAtConstruction) {
    writeFile(kIni, GetParam().content);
    const Noyau noyau;
    EXPECT_EQ((noyau.*GetParam().getter)(), GetParam().expected);
    // A file that can be read prints nothing, even though most of the seven keys are absent from
    // it: a key that is not found simply leaves its field empty.
    EXPECT_EQ(out_.text(), "");
}

// The first seven cases pair each key with its own getter. The others fix the line rules: a key
// counts only at the very start of a line and in upper case, the value begins after the first
// equals sign, blanks and tabs around it are trimmed, and LF, CR LF and a lone CR each end a line.
// With two MPEG2DEC lines, "/premier" is kept.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParametresLookup,
    ::testing::Values(
        Lookup{"Dvd2avi", "DVD2AVI=/outils/DVD2AVI.exe\n", &Noyau::getDVD2AVI,
               "/outils/DVD2AVI.exe"},
        Lookup{"Virtualdub", "VIRTUALDUB=/v/VirtualDub.exe", &Noyau::getVirtualdub,
               "/v/VirtualDub.exe"},
        Lookup{"AvsTool", "AVSTOOL=/a/tool.exe\n", &Noyau::getAVSTool, "/a/tool.exe"},
        Lookup{"Mpeg2dec", "MPEG2DEC=/p/MPEG2DEC.dll\n", &Noyau::getMPEG2DEC, "/p/MPEG2DEC.dll"},
        Lookup{"Avisynth", "AVISYNTH=/p/Avisynth.dll\n", &Noyau::getAvisynth, "/p/Avisynth.dll"},
        Lookup{"VobSub", "VOBSUB=/p/VobSub.dll\n", &Noyau::getVobSubPath, "/p/VobSub.dll"},
        Lookup{"Ie", "IE=C\n", &Noyau::getIE, "C"},
        Lookup{"LeadingBlankNotRecognised", " DVD2AVI=/d.exe\n", &Noyau::getDVD2AVI, ""},
        Lookup{"LowerCaseNotRecognised", "dvd2avi=/d.exe\n", &Noyau::getDVD2AVI, ""},
        Lookup{"KeyAloneIsEmpty", "AVSTOOL=\n", &Noyau::getAVSTool, ""},
        Lookup{"ValueTrimmed", "VIRTUALDUB= \t/mes outils/vd.exe \t\n", &Noyau::getVirtualdub,
               "/mes outils/vd.exe"},
        Lookup{"FirstOfTwoWins", "MPEG2DEC=/premier\nMPEG2DEC=/second\n", &Noyau::getMPEG2DEC,
               "/premier"},
        Lookup{"EqualsInsideValue", "AVISYNTH=/a=b/c=d.dll\n", &Noyau::getAvisynth, "/a=b/c=d.dll"},
        Lookup{"CrLfLines", "DVD2AVI=/d\r\nIE=D\r\n", &Noyau::getIE, "D"},
        Lookup{"CrLines", "DVD2AVI=/d\rIE=E\r", &Noyau::getIE, "E"},
        Lookup{"AnyOrderWithComments", "; mes outils\n\nIE=F\nDVD2AVI=/d\n", &Noyau::getDVD2AVI,
               "/d"},
        Lookup{"Utf8Accents", "VOBSUB=/vidéo/sous-titres/VobSub.dll\n", &Noyau::getVobSubPath,
               "/vidéo/sous-titres/VobSub.dll"}),
    [](const auto& info) { return std::string(info.param.name); });

// The bytes FF and FE never occur in UTF-8, so the DVD2AVI lookup fails and prints the single
// message. The lookup of IE still reads past that line and finds C, and the five keys that are
// absent print nothing.
TEST_F(ParametresTest, UnreadableValueIsReportedAndLaterLookupsTryAgain) {
    // Bytes that are not UTF-8 (the test's locale) in the DVD2AVI line only.
    writeFile(kIni, "DVD2AVI=/d\xff\xfe.exe\nIE=C\n");
    const Noyau noyau;
    EXPECT_EQ(noyau.getDVD2AVI(), "");
    EXPECT_EQ(noyau.getIE(), "C");
    EXPECT_EQ(out_.lines(), std::vector<std::string>{"impossible de lire le fichier ini"});
}

// The seven messages must be those of an absent file, not of an unreadable one: a folder of that
// name is treated as no settings at all.
TEST_F(ParametresTest, DirectoryInPlaceOfTheFileCountsAsMissing) {
    std::filesystem::create_directory(kIni);
    const Noyau noyau;
    EXPECT_EQ(out_.lines(), std::vector<std::string>(7, kIniAbsent));
}

// Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so a
// plain open would hang the constructor. The test ends only because the engine avoids that wait.
TEST_F(ParametresTest, FifoInPlaceOfTheFileIsUnreadableAndNeverWaitedOn) {
    ASSERT_EQ(mkfifo(kIni, 0600), 0);
    const Noyau noyau;
    EXPECT_EQ(out_.lines(), std::vector<std::string>(7, "impossible de lire le fichier ini"));
}

TEST_F(ParametresTest, FileBeyondTheBoundIsUnreadable) {
    // One line of 2 MiB, beyond the bound on a line; the key sought comes
    // after it and is never reached.
    writeFile(kIni, "; " + std::string(size_t{2} << 20, 'x') + "\nIE=C\n");
    const Noyau noyau;
    EXPECT_EQ(noyau.getIE(), "");
    EXPECT_EQ(out_.lines(), std::vector<std::string>(7, "impossible de lire le fichier ini"));
}

// No file exists at first, so the rewrite writes all seven keys, with an empty value for those
// never set. The order is fixed by the engine and not by the order of the calls.
TEST_F(ParametresTest, FirstRewriteCreatesTheSevenKeysInTableOrder) {
    Noyau noyau;
    noyau.memoriserMPEG2DEC("/p/MPEG2DEC.dll");
    EXPECT_EQ(
        readFile(kIni),
        "DVD2AVI=\nVIRTUALDUB=\nAVSTOOL=\nMPEG2DEC=/p/MPEG2DEC.dll\nAVISYNTH=\nVOBSUB=\nIE=\n");
    EXPECT_EQ(err_.text(), "");
}

// A rewrite is made from the fields in memory, not by editing the old text. Comments, blank lines,
// the unknown key AUTRE and the second MPEG2DEC therefore vanish, the CR LF ending becomes LF, and
// IE moves from first place to last.
TEST_F(ParametresTest, RewriteDropsForeignLinesAndKeepsFirstOfDuplicates) {
    writeFile(kIni,
              "; commentaire\n\nIE=D\nMPEG2DEC=/premier\nMPEG2DEC=/second\nAUTRE=x\n"
              "DVD2AVI=/d.exe\r\n");
    Noyau noyau;
    noyau.memoriserAvisynth("/p/Avisynth.dll");
    EXPECT_EQ(readFile(kIni),
              "DVD2AVI=/d.exe\nVIRTUALDUB=\nAVSTOOL=\nMPEG2DEC=/premier\nAVISYNTH=/p/Avisynth.dll\n"
              "VOBSUB=\nIE=D\n");
    // No temporary file remains beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// An operation that both stores a field and rewrites the file, with its getter. The line member
// holds the key with its equals sign, as it starts the line in the file.
struct Memoriser {
    const char* name;
    void (Noyau::*operation)(const std::string&);
    Getter getter;
    const char* line;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Memoriser& c, std::ostream* os) {
    *os << c.name;
}

class ParametresMemoriser : public ParametresTest,
                            public ::testing::WithParamInterface<Memoriser> {};

// The value has an inner blank, an accent, an equals sign and a trailing blank. Memory and file
// both keep it exactly; the trailing blank is lost only when a new engine reads the line and trims
// it.
TEST_P(ParametresMemoriser, StoresTheFieldAndRewritesTheFile) {
    Noyau noyau;
    const std::string value = "/mes outils/é/x=y ";
    (noyau.*GetParam().operation)(value);
    EXPECT_EQ((noyau.*GetParam().getter)(), value);
    const std::string content = readFile(kIni);
    // The leading newline ties the match to the start of a line. It works because DVD2AVI is the
    // first line of the file and none of the four operations writes that key.
    EXPECT_NE(content.find(std::string("\n") + GetParam().line + value + "\n"), std::string::npos)
        << content;
    // The value comes back from the file, trimmed, in a new engine.
    const Noyau reread;
    EXPECT_EQ((reread.*GetParam().getter)(), "/mes outils/é/x=y");
}

INSTANTIATE_TEST_SUITE_P(
    Operations, ParametresMemoriser,
    ::testing::Values(
        Memoriser{"Mpeg2dec", &Noyau::memoriserMPEG2DEC, &Noyau::getMPEG2DEC, "MPEG2DEC="},
        Memoriser{"Avisynth", &Noyau::memoriserAvisynth, &Noyau::getAvisynth, "AVISYNTH="},
        Memoriser{"VobSubPath", &Noyau::memoriserVobSubPath, &Noyau::getVobSubPath, "VOBSUB="},
        Memoriser{"Lettre", &Noyau::enregistrerLettre, &Noyau::getIE, "IE="}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParametresTest, LettreIsStoredAsTyped) {
    Noyau noyau;
    noyau.enregistrerLettre("c:");
    EXPECT_EQ(noyau.getIE(), "c:");
    EXPECT_NE(readFile(kIni).find("\nIE=c:\n"), std::string::npos);
}

// The setters and memoriserD2V change memory only: with no file they create none, and with a file
// they leave even its comment in place. The next memoriser call then writes every field from
// memory, so "/nouveau" replaces the "/ancien" read at construction.
TEST_F(ParametresTest, MemoriserD2VAndSettersNeverTouchTheFile) {
    {
        Noyau noyau;
        noyau.memoriserD2V("/films/film.d2v");
        EXPECT_EQ(noyau.getD2V(), "/films/film.d2v");
        noyau.setVobSubPath("/p/VobSub.dll");
        noyau.setDVD2AVI("/d.exe");
        EXPECT_FALSE(std::filesystem::exists(kIni));
    }
    const std::string before = "; à garder\nVOBSUB=/ancien\n";
    writeFile(kIni, before);
    Noyau noyau;
    noyau.memoriserD2V("/films/autre.d2v");
    noyau.setVobSubPath("/nouveau");
    EXPECT_EQ(readFile(kIni), before);
    // The setter's value reaches the file at the next rewrite.
    noyau.memoriserAvisynth("/a.dll");
    EXPECT_NE(readFile(kIni).find("\nVOBSUB=/nouveau\n"), std::string::npos);
}

// The system refuses to rename a regular file over a folder, with the error "Is a directory". The
// final count of one entry shows that the temporary file was removed after the failure.
TEST_F(ParametresTest, FailedRewriteKeepsTheValueInMemoryAndSaysWhy) {
    // A folder in the way: the rename cannot replace it, whoever runs the test.
    std::filesystem::create_directory(kIni);
    Noyau noyau;
    noyau.memoriserAvisynth("/p/Avisynth.dll");
    EXPECT_EQ(noyau.getAvisynth(), "/p/Avisynth.dll");
    EXPECT_NE(err_.text().find("morvadine.ini"), std::string::npos) << err_.text();
    EXPECT_NE(err_.text().find("Is a directory"), std::string::npos) << err_.text();
    EXPECT_TRUE(std::filesystem::is_directory(kIni));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ParametresTest, FailedWriteLeavesThePreviousFileWhole) {
    const std::string before = "DVD2AVI=/d.exe\nIE=C\n";
    writeFile(kIni, before);
    Noyau noyau;
    {
        // The limit covers only the rewrite. The first line, "DVD2AVI=/d.exe" with its newline,
        // takes 15 bytes, so the write passes 16 bytes in the second line and stops with the
        // content incomplete. The old file survives because the new content does not go straight
        // into it.
        FileSizeLimit limit(16);
        noyau.memoriserMPEG2DEC("/un/chemin/assez/long/pour/dépasser/la/limite/MPEG2DEC.dll");
    }
    EXPECT_EQ(readFile(kIni), before);
    EXPECT_EQ(noyau.getMPEG2DEC(), "/un/chemin/assez/long/pour/dépasser/la/limite/MPEG2DEC.dll");
    EXPECT_NE(err_.text().find("File too large"), std::string::npos) << err_.text();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ParametresTest, UnwritableFolderKeepsTheValueInMemory) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not stop the superuser; the two tests above cover the "
                        "failed rewrite";
    }
    // Without the write permission the folder can still be entered and listed, but no file can be
    // created in it, neither the settings file nor a temporary one.
    std::filesystem::permissions(
        dir_.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    Noyau noyau;
    noyau.memoriserAvisynth("/p/Avisynth.dll");
    EXPECT_EQ(noyau.getAvisynth(), "/p/Avisynth.dll");
    EXPECT_NE(err_.text().find("Permission denied"), std::string::npos) << err_.text();
    EXPECT_FALSE(std::filesystem::exists(kIni));
}

// The mode of the settings file, as a number.
unsigned modeOf(const char* path) {
    struct stat info {};
    // The mask drops the file type bits and keeps the permission bits. Reading the mode needs no
    // right on the file itself, only the right to search its folder, so it also works for a file
    // of mode 0.
    return stat(path, &info) == 0 ? info.st_mode & 07777 : 0;
}

// What a rewrite refused on the settings file must leave: the file as it was,
// the new value in memory, and a diagnostic naming the file and the reason.
std::string checkRefusedRewrite(const std::string& before, unsigned mode,
                                const std::string& memorise, bool expectRead) {
    // The captures must exist before the engine, whose constructor prints the messages checked
    // below. Problems are gathered as text, so the same check can run inside runUnprivileged and
    // hand its findings back to the test; an empty string means success.
    StreamCapture out(std::cout);
    StreamCapture err(std::cerr);
    Noyau noyau;
    std::string problems;
    if (expectRead
            ? noyau.getDVD2AVI() != "/d.exe"
            : out.lines() != std::vector<std::string>(7, "impossible de lire le fichier ini")) {
        problems += "read: DVD2AVI \"" + noyau.getDVD2AVI() + "\", out \"" + out.text() + "\"; ";
    }
    noyau.memoriserAvisynth(memorise);
    if (noyau.getAvisynth() != memorise) {
        problems += "value not kept in memory; ";
    }
    // A replacement by a new file could bring other permissions, so an unchanged mode is part of
    // leaving the file as it was.
    if (modeOf(kIni) != mode) {
        problems += "mode changed to " + std::to_string(modeOf(kIni)) + "; ";
    }
    // The content is compared only where the current user can read it: always for the superuser,
    // otherwise only with the owner's read bit, 0400.
    if (geteuid() == 0 || mode & 0400) {
        if (readFile(kIni) != before) {
            problems += "file rewritten: \"" + readFile(kIni) + "\"; ";
        }
    }
    if (err.text().find("\"morvadine.ini\" n'a pas été réécrit") == std::string::npos ||
        err.text().find("Permission denied") == std::string::npos) {
        problems += "diagnostic: \"" + err.text() + "\"";
    }
    return problems;
}

struct ModeCase {
    const char* name;
    unsigned mode;
};

class ParametresFileMode : public ParametresTest, public ::testing::WithParamInterface<ModeCase> {};

// Checked both as the user running the tests (the superuser included) and as
// one whom permissions stop.
TEST_P(ParametresFileMode, FileTheUserMayNotWriteIsKept) {
    const std::string before = "DVD2AVI=/d.exe\nIE=C\n";
    writeFile(kIni, before);
    const unsigned mode = GetParam().mode;
    ASSERT_EQ(chmod(kIni, mode), 0);
    // The superuser reads the file even with mode 0, so the values are expected there, while
    // another user gets the seven messages instead.
    const bool readable = geteuid() == 0 || (mode & 0400) != 0;
    // For the superuser the system itself would allow the write, yet the refusal and its
    // "Permission denied" are expected here too: the engine respects the file's mode. The file is
    // left as it was, which lets the second check start from the same content.
    EXPECT_EQ(checkRefusedRewrite(before, mode, "/p/A.dll", readable), "");

    engine_test::giveToNobody(kIni);
    // Others may enter and list the folder but not write in it, so the unprivileged user can reach
    // the file and cannot put a new one in its place.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all |
                                                  std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec);
    EXPECT_EQ(engine_test::runUnprivileged([&] {
                  return checkRefusedRewrite(before, mode, "/p/B.dll", (mode & 0400) != 0);
              }),
              "");
}

// Mode 0444 takes the branch where the values are read, mode 0 the one where each lookup fails.
INSTANTIATE_TEST_SUITE_P(Modes, ParametresFileMode,
                         ::testing::Values(ModeCase{"ReadOnly", 0444}, ModeCase{"NoAccess", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A temporary file cannot be created in this folder, but its owner may write the file itself, so
// the engine must fall back to writing in place. The file has to be written before the folder
// loses its write permission.
TEST_F(ParametresTest, WritableFileInAReadOnlyFolderIsRewrittenInPlace) {
    writeFile(kIni, "DVD2AVI=/d.exe\nIE=C\n");
    ASSERT_EQ(chmod(kIni, 0640), 0);
    engine_test::giveToNobody(kIni);
    engine_test::giveToNobody(dir_.path());
    std::filesystem::permissions(
        dir_.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const std::string problems = engine_test::runUnprivileged([] {
        StreamCapture out(std::cout);
        StreamCapture err(std::cerr);
        Noyau noyau;
        noyau.memoriserAvisynth("/p/Avisynth.dll");
        std::string found;
        const std::string expected =
            "DVD2AVI=/d.exe\nVIRTUALDUB=\nAVSTOOL=\nMPEG2DEC=\nAVISYNTH=/p/Avisynth.dll\n"
            "VOBSUB=\nIE=C\n";
        if (readFile(kIni) != expected) {
            found += "content \"" + readFile(kIni) + "\"; ";
        }
        // Writing in place keeps the existing file, and with it the mode 0640.
        if (modeOf(kIni) != 0640) {
            found += "mode " + std::to_string(modeOf(kIni)) + "; ";
        }
        if (!err.text().empty()) {
            found += "diagnostic \"" + err.text() + "\"";
        }
        return found;
    });
    EXPECT_EQ(problems, "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
