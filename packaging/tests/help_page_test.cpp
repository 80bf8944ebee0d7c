// Where the calculator finds its help page: in its working directory first,
// then in the data folder of an installed calculator, found from the
// program's folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/temporary_folder.h"
#include "help_browser.h"
#include "scoped_installed_data_folder.h"

namespace {

namespace fs = std::filesystem;

void writePage(const fs::path& page) {
    fs::create_directories(page.parent_path());
    std::ofstream(page) << "<html><body>Aide</body></html>\n";
}

// An installed tree: the program's folder and the data folder, as the install
// rules lay them out under a prefix, and a separate working directory.
class InstalledTree : public ::testing::Test {
protected:
    base::TemporaryFolder root{"help-page"};
    fs::path programFolder = root.path() / "prefix" / INSTALL_BINDIR;
    fs::path installedPage = root.path() / "prefix" / INSTALL_DATADIR / "morvadine" / "aide.htm";
    fs::path working = root.path() / "work";
    // The data folder the calculator was installed to, of the test's own: one
    // installed on the machine does not answer for this tree.
    fs::path installedFolder = root.path() / "installed" / "morvadine";
    ScopedInstalledDataFolder installed{installedFolder};

    void SetUp() override {
        fs::create_directories(programFolder);
        fs::create_directories(working);
    }
};

TEST_F(InstalledTree, ThePageOfTheWorkingDirectoryComesFirst) {
    writePage(installedPage);
    writePage(working / "aide.htm");
    EXPECT_EQ(HelpBrowser::locatePage(working, programFolder), working / "aide.htm");
}

TEST_F(InstalledTree, WithoutOneThereTheInstalledPageIsFound) {
    writePage(installedPage);
    EXPECT_EQ(HelpBrowser::locatePage(working, programFolder), installedPage);
}

TEST_F(InstalledTree, AFolderNamedLikeThePageIsNoPage) {
    writePage(installedPage);
    fs::create_directories(working / "aide.htm");
    EXPECT_EQ(HelpBrowser::locatePage(working, programFolder), installedPage);
}

TEST_F(InstalledTree, WithNoPageBesideTheProgramTheInstalledFoldersIsFound) {
    writePage(installedFolder / "aide.htm");
    EXPECT_EQ(HelpBrowser::locatePage(working, programFolder), installedFolder / "aide.htm");
    writePage(installedPage);
    EXPECT_EQ(HelpBrowser::locatePage(working, programFolder), installedPage);
}

TEST_F(InstalledTree, WithNoPageAnywhereTheWorkingDirectorysIsNamed) {
    EXPECT_EQ(HelpBrowser::locatePage(working, programFolder), working / "aide.htm");
}

TEST(InstalledDataFolder, IsTheOneTheCalculatorIsInstalledToUnlessATestSetsItsOwn) {
    EXPECT_EQ(HelpBrowser::installedDataFolder() / "aide.htm", fs::path(INSTALLED_PAGE));
}

}  // namespace
