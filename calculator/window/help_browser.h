#pragma once

// Opens the calculator's help page "aide.htm" in Internet Explorer, found
// under a drive letter through Wine's drive map, or else with the desktop's
// browser. Holds only the drive map;
// used on the window's event thread.

#include <filesystem>
#include <optional>
#include <string_view>

#include "wine_path.h"

class HelpBrowser {
public:
    static constexpr std::string_view kProgramTail =
        ":\\Program Files\\Internet Explorer\\IExplore.exe";
    static constexpr std::string_view kHelpPage = "aide.htm";

    explicit HelpBrowser(WinePath drives);

    // The help page: "aide.htm" in `workingDirectory` when it is there, else
    // the one of an installed calculator, in its data folder beside the
    // program's folder `programFolder` (so that an installation moved whole
    // still finds it), else the one in the data folder it was installed to.
    // When none is there, the working directory's, which then cannot open.
    static std::filesystem::path locatePage(const std::filesystem::path& workingDirectory,
                                            const std::filesystem::path& programFolder);

    // The data folder locatePage looks in last: the one the calculator was
    // installed to, unless a test put a folder of its own in its place, so
    // that a calculator installed on the machine does not answer for the one
    // under test. An empty path leaves that place out. Set it on the thread
    // that opens the help, before it does.
    static const std::filesystem::path& installedDataFolder();
    static void setInstalledDataFolder(std::filesystem::path folder);

    // Internet Explorer on the drive `driveLetter`, taken exactly as given, or
    // nothing when no file is there.
    std::optional<std::filesystem::path> find(std::string_view driveLetter) const;

    // Starts `program` with the absolute path of the help page, as
    // locatePage finds it for the working directory and this program, and
    // does not wait for it, as the engine starts its tools. A Windows
    // executable run through wine receives the page as a Windows path.
    // Throws std::runtime_error when the program cannot be started.
    void open(const std::filesystem::path& program) const;

    // Opens the help page, as open finds it, with the desktop's own
    // browser, for when Internet Explorer cannot be started. Throws
    // std::runtime_error when the desktop cannot open it either.
    static void openWithDesktop();

    // The help page as open and openWithDesktop find it.
    static std::filesystem::path page();

private:
    WinePath drives_;
};
