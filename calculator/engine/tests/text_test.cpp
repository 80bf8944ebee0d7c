#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string_view>
#include <vector>

#include "locale_text.h"
#include "test_support.h"
#include "text_file.h"

namespace {

using engine::localeText::convert;
using engine_test::readFile;
using engine_test::WorkingDirectory;
using engine_test::writeFile;
namespace fs = std::filesystem;

TEST(LocaleTextConvert, ConvertsBothWaysAndNamesWhatItCannot) {
    EXPECT_EQ(convert("Où ? été", "ISO-8859-1", "UTF-8"), "O\xf9 ? \xe9t\xe9");
    EXPECT_EQ(convert("O\xf9 ? \xe9t\xe9", "UTF-8", "ISO-8859-1"), "Où ? été");

    try {
        convert("ab日本", "ISO-8859-1", "UTF-8");
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("ISO-8859-1"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("octet 2"), std::string::npos) << error.what();
    }
    // UTF-8 is checked even when it stays UTF-8: a stray byte and a
    // character cut off at the end each name their offset and reason.
    for (const auto& [bytes, expected] : {std::pair{"a\xff", "octet 1 : séquence invalide"},
                                          std::pair{"ab\xc3", "octet 2 : séquence incomplète"}}) {
        try {
            convert(bytes, "UTF-8", "UTF-8");
            FAIL() << "no error for " << expected;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(convert("é", "ISO-8859-1", "UTF-8"), "\xe9");
    EXPECT_THROW(convert("a", "PAS-UN-JEU", "UTF-8"), std::runtime_error);
}

TEST(LocaleTextConvert, LongTextsCrossTheBufferSize) {
    const std::string text(100000, 'x');
    EXPECT_EQ(convert(text, "UTF-16LE", "UTF-8").size(), 200000u);
}

TEST(LocaleText, DisplayIsAllInTheLocalesSet) {
    using engine::localeText::toLocaleForDisplay;
    EXPECT_EQ(toLocaleForDisplay("été", "ISO-8859-1"), "\xe9t\xe9");
    // A character without a mapping, or bytes that are no UTF-8, are written
    // as ASCII stand-ins; the rest of the line stays in the locale's set.
    EXPECT_EQ(toLocaleForDisplay("été 日本 €", "ISO-8859-1"),
              "\xe9t\xe9 <U+65E5><U+672C> <U+20AC>");
    EXPECT_EQ(toLocaleForDisplay("caf\xe9 \xe2\x82 fin", "ISO-8859-1"), "caf\\xE9 \\xE2\\x82 fin");
    EXPECT_EQ(toLocaleForDisplay("𠮷é", "ISO-8859-1"), "<U+20BB7>\xe9");
    // No conversion to the set at all: the UTF-8 text as it is.
    EXPECT_EQ(toLocaleForDisplay("été", "PAS-UN-JEU"), "été");
    // Reading is strict: bytes that are not in the locale's set (UTF-8, or
    // ASCII counted as UTF-8, in the tests) are refused.
    EXPECT_THROW(engine::localeText::fromLocale("chemin \xff\xfe"), std::runtime_error);
}

TEST(TextFileReplace, KeepsPermissionsAndFollowsLinks) {
    WorkingDirectory dir;
    writeFile("cible", "ancien\n");
    fs::permissions("cible", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("cible", "lien");

    engine::textFile::replace("lien", "nouveau\n");

    EXPECT_TRUE(fs::is_symlink("lien"));
    EXPECT_EQ(readFile("cible"), "nouveau\n");
    EXPECT_EQ(fs::status("cible").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// The lines of a whole file joined by LF, as the reader hands them over.
struct WholeFile {
    engine::textFile::ReadResult result;
    std::string text;
    int lines = 0;
};

WholeFile readWhole(const std::string& path, const engine::textFile::ReadLimits& limits = {}) {
    WholeFile file;
    file.result = engine::textFile::readLines(
        path,
        [&file](std::string_view line) {
            file.text += (file.lines++ == 0 ? "" : "\n") + std::string(line);
            return false;
        },
        limits);
    return file;
}

using Status = engine::textFile::ReadResult::Status;

TEST(TextFileRead, TellsMissingFromUnreadable) {
    WorkingDirectory dir;
    EXPECT_EQ(readWhole("absent").result.status, Status::CannotOpen);
    EXPECT_EQ(readWhole("absent").result.error, ENOENT);
    fs::create_directory("dossier");
    EXPECT_EQ(readWhole("dossier").result.status, Status::CannotOpen);
    writeFile("fichier", std::string("a\0b", 3));
    const auto file = readWhole("fichier");
    EXPECT_EQ(file.result.status, Status::Read);
    EXPECT_EQ(file.text, std::string("a\0b", 3));
}

TEST(TextFileRead, SplitsLinesAcrossReadsAndStopsWhenAsked) {
    WorkingDirectory dir;
    // A CR LF astride the reader's 8 KiB buffer is one line end.
    const std::string first(8191, 'x');
    writeFile("lignes", first + "\r\nb\rc\n\nd\ne");
    const auto file = readWhole("lignes");
    EXPECT_EQ(file.result.status, Status::Read);
    EXPECT_EQ(file.text, first + "\nb\nc\n\nd\ne");
    EXPECT_EQ(file.lines, 6);

    std::vector<std::string> seen;
    const auto stopped = engine::textFile::readLines("lignes", [&seen](std::string_view line) {
        seen.emplace_back(line);
        return line == "c";
    });
    EXPECT_EQ(stopped.status, Status::Read);
    EXPECT_EQ(seen, (std::vector<std::string>{first, "b", "c"}));
}

TEST(TextFileRead, BoundsOnALineAndOnTheFileMakeItUnreadable) {
    WorkingDirectory dir;
    writeFile("court", "0123456789\n0123456789\n");
    const engine::textFile::ReadLimits line{.lineBytes = 10, .fileBytes = 100};
    EXPECT_EQ(readWhole("court", line).result.status, Status::Read);
    writeFile("long", "0123456789\n01234567890\n");
    const auto tooLong = readWhole("long", line);
    EXPECT_EQ(tooLong.result.status, Status::ReadFailed);
    EXPECT_NE(tooLong.result.reason.find("10 octets"), std::string::npos) << tooLong.result.reason;

    std::string many;
    for (int i = 0; i < 20; ++i) {
        many += "ligne\n";
    }
    writeFile("nombreux", many);
    const auto tooMuch = readWhole("nombreux", {.lineBytes = 10, .fileBytes = 100});
    EXPECT_EQ(tooMuch.result.status, Status::ReadFailed);
    EXPECT_NE(tooMuch.result.reason.find("100 octets"), std::string::npos) << tooMuch.result.reason;
}

TEST(TextFileRead, FifoAndDeviceAreRefusedWithoutWaiting) {
    WorkingDirectory dir;
    ASSERT_EQ(mkfifo("tube", 0600), 0);
    // No writer ever opens the FIFO: a blocking open or read would hang here.
    const auto fifo = readWhole("tube");
    EXPECT_EQ(fifo.result.status, Status::ReadFailed);
    EXPECT_NE(fifo.result.reason.find("fichier ordinaire"), std::string::npos)
        << fifo.result.reason;

    // An endless device: the numbers of /dev/zero, in the test's folder where
    // the superuser may make it.
    std::string zero = "/dev/zero";
    if (geteuid() == 0 && mknod("zero", S_IFCHR | 0666, makedev(1, 5)) == 0) {
        zero = "zero";
    }
    EXPECT_EQ(readWhole(zero).result.status, Status::ReadFailed);
}

}  // namespace
