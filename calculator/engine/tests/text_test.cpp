#include <gtest/gtest.h>
#include <sys/stat.h>

#include "iconv_converter.h"
#include "test_support.h"
#include "text_file.h"

namespace {

using engine::IconvConverter;
using engine_test::readFile;
using engine_test::WorkingDirectory;
using engine_test::writeFile;
namespace fs = std::filesystem;

struct Split {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Split& c, std::ostream* os) {
    *os << c.name;
}

class SplitLines : public ::testing::TestWithParam<Split> {};

TEST_P(SplitLines, EndsLinesAtLfCrAndCrLf) {
    const auto views = engine::textFile::splitLines(GetParam().bytes);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Endings, SplitLines,
                         ::testing::Values(Split{"Empty", "", {}},
                                           Split{"Lf", "a\nb\n", {"a", "b"}},
                                           Split{"Cr", "a\rb\r", {"a", "b"}},
                                           Split{"CrLf", "a\r\nb\r\n", {"a", "b"}},
                                           Split{"LastWithoutEnd", "a\nb", {"a", "b"}},
                                           Split{"LfCrIsTwoEnds", "a\n\rb", {"a", "", "b"}},
                                           Split{"BlankLines", "\n\na\r\n\r\n", {"", "", "a", ""}},
                                           Split{"Mixed", "a\rb\nc\r\nd", {"a", "b", "c", "d"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IconvConverter, ConvertsBothWaysAndNamesWhatItCannot) {
    IconvConverter toLatin1("ISO-8859-1", "UTF-8");
    EXPECT_EQ(toLatin1.convert("Où ? été"), "O\xf9 ? \xe9t\xe9");
    IconvConverter fromLatin1("UTF-8", "ISO-8859-1");
    EXPECT_EQ(fromLatin1.convert("O\xf9 ? \xe9t\xe9"), "Où ? été");

    try {
        toLatin1.convert("ab日本");
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("ISO-8859-1"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("octet 2"), std::string::npos) << error.what();
    }
    EXPECT_THROW(IconvConverter("UTF-8", "UTF-8").convert("a\xff"), std::runtime_error);
    EXPECT_THROW(IconvConverter("UTF-8", "UTF-8").convert("a\xc3"), std::runtime_error);
    // The descriptor stays usable after a failure.
    EXPECT_EQ(toLatin1.convert("é"), "\xe9");
    EXPECT_THROW(IconvConverter("PAS-UN-JEU", "UTF-8"), std::runtime_error);
}

TEST(IconvConverter, LongTextsCrossTheBufferSize) {
    const std::string text(100000, 'x');
    EXPECT_EQ(IconvConverter("UTF-16LE", "UTF-8").convert(text).size(), 200000u);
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
