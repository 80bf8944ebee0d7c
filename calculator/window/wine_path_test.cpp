/*
 * Checks drive-path lookups, and the help launch built on them, against a throwaway Wine prefix on
 * disk. The fixture lays out the prefix, its drive links and a recorder program; the help tests
 * then open a program and read back the argument lines left in the record file. The launched
 * program writes that file in its own time, so the tests wait for it instead of reading it at
 * once.
 */
#include "wine_path.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "help_browser.h"
#include "scoped_installed_data_folder.h"
#include "test_support.h"
#include "testing/scoped_environment.h"

namespace {

// A Wine prefix with drive C: mapped to drive_c and Z: to the root, and a
// stand-in Internet Explorer that records its arguments.
class WinePrefix : public ::testing::Test {
protected:
    // The members are initialised before this body runs, so drives receives its prefix path while
    // the folder does not exist yet; the links only have to be in place by the first lookup.
    WinePrefix() {
        const auto dosdevices = scratch.path() / "prefix" / "dosdevices";
        std::filesystem::create_directories(dosdevices);
        std::filesystem::create_directories(scratch.path() / "prefix" / "drive_c");
        // A relative link target counts from the link's own folder, so ../drive_c leads from
        // dosdevices to prefix/drive_c.
        std::filesystem::create_directory_symlink("../drive_c", dosdevices / "c:");
        std::filesystem::create_directory_symlink("/", dosdevices / "z:");
        program = scratch.writeRecorder(
            "prefix/drive_c/Program Files/Internet Explorer/IExplore.exe", record);
    }

    // Must stay the first member: the initialisers of record, drives and installed, which run in
    // declaration order, all use its path.
    ScratchDirectory scratch;
    std::filesystem::path record = scratch.path() / "started.txt";
    std::filesystem::path program;
    WinePath drives{scratch.path() / "prefix"};
    // No installed calculator's page stands in for the missing one of the working directory.
    ScopedInstalledDataFolder installed{scratch.path() / "installed"};
};

TEST_F(WinePrefix, ResolvesComponentsWithoutRegardToCase) {
    for (const char* windowsPath : {"C:\\Program Files\\Internet Explorer\\IExplore.exe",
                                    "c:\\program files\\INTERNET EXPLORER\\iexplore.EXE",
                                    "C:/Program Files/Internet Explorer/IExplore.exe"}) {
        const auto found = drives.resolve(windowsPath);
        ASSERT_TRUE(found.has_value()) << windowsPath;
        // Compares the identity of the files, not the spelling of their paths, so the test does
        // not depend on how the result is written.
        EXPECT_TRUE(std::filesystem::equivalent(*found, program)) << windowsPath;
    }
}

TEST_F(WinePrefix, FindsNothingOutsideTheDriveForm) {
    for (const char* windowsPath :
         {"C::\\Program Files\\Internet Explorer\\IExplore.exe",  // a letter typed with its colon
          "D:\\Program Files\\Internet Explorer\\IExplore.exe",   // an unmapped drive
          "..:\\Program Files\\Internet Explorer\\IExplore.exe",
          "C:\\Program Files\\..\\Program Files\\Internet Explorer\\IExplore.exe",
          "C:\\Program Files\\Internet Explorer\\missing.exe", "C:Program Files", ""}) {
        EXPECT_FALSE(drives.resolve(windowsPath).has_value()) << windowsPath;
    }
}

TEST_F(WinePrefix, NamesALocalFileByItsClosestDrive) {
    // Both drives hold this file, C: through drive_c and Z: through the root; the closer target
    // has to win.
    EXPECT_EQ(drives.toWindows(program), "C:\\Program Files\\Internet Explorer\\IExplore.exe");
    const auto page = scratch.write("aide.htm", "<html></html>");
    EXPECT_EQ(
        drives.toWindows(page), "Z:" + [&] {
            // The expected text is the canonical path, free of symbolic links, with its slashes
            // turned: /tmp/aide.htm would become Z:\tmp\aide.htm.
            std::string path = std::filesystem::canonical(page).string();
            for (char& c : path) {
                c = c == '/' ? '\\' : c;
            }
            return path;
        }());
    EXPECT_FALSE(drives.toWindows(scratch.path() / "missing.htm").has_value());
}

TEST_F(WinePrefix, HelpStartsTheProgramWithTheAbsolutePageInTheWorkingDirectory) {
    const HelpBrowser help(drives);
    const auto found = help.find("C");
    ASSERT_TRUE(found.has_value());
    // find takes the bare drive letter; with a colon typed after it, nothing is found.
    EXPECT_FALSE(help.find("C:").has_value());
    help.open(*found);
    EXPECT_EQ(waitForFile(record), (std::filesystem::current_path() / "aide.htm").string() + "\n");
}

TEST_F(WinePrefix, HelpGivesAWindowsExplorerThePageAsAWindowsPath) {
    // The content begins with MZ, the mark of a Windows executable, so this program is expected to
    // be run through wine and not directly.
    const auto windowsProgram = scratch.write("prefix/drive_c/Windows/IExplore.exe", "MZ\x90");
    scratch.writeRecorder("bin/wine", record);
    const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe)
    // The folder with the recorder named wine goes in front, so it is found before a real Wine
    // further down the search path.
    const std::string searchPath =
        (scratch.path() / "bin").string() + ":" + (path != nullptr ? path : "");
    {
        const testsupport::ScopedEnvironment withWine("PATH", searchPath);
        HelpBrowser(drives).open(windowsProgram);
    }

    std::string page = (std::filesystem::current_path() / "aide.htm").string();
    for (char& c : page) {
        c = c == '/' ? '\\' : c;
    }
    const auto arguments = waitForFile(record);
    ASSERT_TRUE(arguments.has_value());
    // The page does not exist, so no drive holds it and it keeps its local form.
    EXPECT_EQ(*arguments, windowsProgram.string() + "\n" +
                              (std::filesystem::current_path() / "aide.htm").string() + "\n");

    // Without this, the second wait could return at once with the text of the first run.
    std::filesystem::remove(record);
    // The expected path below is built from the working directory, so the test relies on the
    // scratch folder being the current one.
    scratch.write("aide.htm", "<html></html>");
    {
        const testsupport::ScopedEnvironment withWine("PATH", searchPath);
        HelpBrowser(drives).open(windowsProgram);
    }
    EXPECT_EQ(waitForFile(record), windowsProgram.string() + "\nZ:" + page + "\n");
}

TEST_F(WinePrefix, HelpReportsAProgramThatCannotStart) {
    // Replacing the permissions leaves no execute bit for anyone, so the start fails even for
    // root.
    std::filesystem::permissions(
        program, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace);
    const HelpBrowser help(drives);
    try {
        help.open(program);
        FAIL() << "a file without execute permission started";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(program.string()), std::string::npos)
            << error.what();
    }
}

}  // namespace
