// The launcher with the fake execution component, run in locales whose
// character set is not UTF-8 (made with localedef into a private folder):
// the arguments reach the application decoded from the locale's set, and an
// error box leaves in it.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "testing/child_process.h"
#include "testing/locale_folder.h"

namespace {

using testsupport::ChildProcess;

const std::string kFakeVm = LAUNCHER_FAKEVM_PATH;

struct LocaleSource {
    const char* name;
    const char* charmap;
    const char* source;
};

constexpr LocaleSource kLocales[] = {
    {"fr_FR.ISO-8859-1", "ISO-8859-1", "fr_FR"},
    {"ja_JP.EUC-JP", "EUC-JP", "ja_JP"},
    {"ja_JP.SJIS", "SHIFT_JIS", "ja_JP"},
};

struct LocaleCase {
    const char* locale;
    std::vector<std::string> arguments;  // in the locale's character set
    std::string received;                // the class name and the arguments, in UTF-8
    std::string description;             // of the error object, in UTF-8
    std::string box;                     // the box on standard error, in the locale's set
};

void PrintTo(const LocaleCase& c, std::ostream* out) {
    *out << c.locale;
}

class LocaleEndToEnd : public testing::TestWithParam<LocaleCase> {
protected:
    static void TearDownTestSuite() { folder_.reset(); }

    // Makes the case's locale, once per test program: each case runs in a
    // process of its own, which then makes only the locale it needs.
    void SetUp() override {
        if (!testsupport::LocaleFolder::available()) {
            GTEST_SKIP() << "localedef is not installed";
        }
        if (!folder_) {
            folder_.emplace("launcher-locales");
        }
        const std::string name = GetParam().locale;
        if (std::filesystem::exists(folder_->path() / name)) {
            return;
        }
        for (const LocaleSource& locale : kLocales) {
            if (locale.name != name) {
                continue;
            }
            ASSERT_TRUE(folder_->make(locale.source, locale.charmap, locale.name))
                << folder_->failure()
                << " (the charmaps and locale sources come with Debian's locales package)";
            return;
        }
        FAIL() << "no source for the locale " << name;
    }

    // Runs the fake launcher with `arguments` in the locale `locale`.
    static ChildProcess::Result runIn(const std::string& locale,
                                      const std::vector<std::string>& arguments,
                                      std::vector<std::string> environment = {}) {
        for (std::string& variable : folder_->environment(locale)) {
            environment.push_back(std::move(variable));
        }
        environment.emplace_back("LAUNCHER_ERRORS=stderr");
        return ChildProcess::run(kFakeVm, arguments, environment, std::chrono::seconds(30));
    }

private:
    inline static std::optional<testsupport::LocaleFolder> folder_;
};

TEST_P(LocaleEndToEnd, TheArgumentsReachTheApplicationDecoded) {
    const LocaleCase& c = GetParam();
    const ChildProcess::Result run = runIn(c.locale, c.arguments);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.out, c.received);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

TEST_P(LocaleEndToEnd, AnErrorBoxLeavesInTheLocalesCharacterSet) {
    const LocaleCase& c = GetParam();
    const ChildProcess::Result run =
        runIn(c.locale, {"x"}, {"FAKE_VM=error", "FAKE_VM_DESCRIPTION=" + c.description});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.err, c.box);
    EXPECT_EQ(run.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, LocaleEndToEnd,
    testing::Values(LocaleCase{"fr_FR.ISO-8859-1",
                               {"caf\xE9", "\xC0 bient\xF4t"},
                               "Morvadine\ncaf\u00E9\n\u00C0 bient\u00F4t\n",
                               // Characters beyond Latin-1 become the default character.
                               "\u00C9chec : \u65E5\u672C",
                               "\xC9"
                               "chec : ??\n"},
                    LocaleCase{"ja_JP.EUC-JP",
                               {"\xC6\xFC\xCB\xDC", "a\\b~c"},
                               "Morvadine\n\u65E5\u672C\na\\b~c\n",
                               "\u30A8\u30E9\u30FC: \u65E5\u672C",
                               "\xA5\xA8\xA5\xE9\xA1\xBC: \xC6\xFC\xCB\xDC\n"},
                    // Shift_JIS locales convert as CP932: "\" and "~" stay themselves,
                    // also as the second byte of a character (0x95 0x5C).
                    LocaleCase{"ja_JP.SJIS",
                               {"\x93\xFA\x96\x7B", "C:\\dir~x", "\x95\x5C"},
                               "Morvadine\n\u65E5\u672C\nC:\\dir~x\n\u8868\n",
                               "\u8868\u793A C:\\dir~x",
                               "\x95\x5C\x8E\xA6 C:\\dir~x\n"}),
    [](const auto& info) {
        std::string name = info.param.locale;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
        }
        return name;
    });

}  // namespace
