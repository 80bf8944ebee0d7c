#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(LocaleText, DisplayFallsBackToTheUtf8Text) {
    using engine::localeText::toLocaleForDisplay;
    EXPECT_EQ(toLocaleForDisplay("été", "ISO-8859-1"), "\xe9t\xe9");
    // One character without a mapping: the whole text stays UTF-8.
    EXPECT_EQ(toLocaleForDisplay("été 日本", "ISO-8859-1"), "été 日本");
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

TEST(TextFileRead, TellsMissingFromUnreadable) {
    WorkingDirectory dir;
    using Status = engine::textFile::ReadResult::Status;
    EXPECT_EQ(engine::textFile::read("absent").status, Status::CannotOpen);
    fs::create_directory("dossier");
    EXPECT_EQ(engine::textFile::read("dossier").status, Status::CannotOpen);
    writeFile("fichier", std::string("a\0b", 3));
    const auto file = engine::textFile::read("fichier");
    EXPECT_EQ(file.status, Status::Read);
    EXPECT_EQ(file.bytes, std::string("a\0b", 3));
}

}  // namespace
